#include "core/journal/group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <variant>

#include "core/base/flush_group.h"
#include "core/base/text.h"
#include "core/journal/content_hash.h"
#include "core/journal/file_io.h"
#include "core/journal/file_ops.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

Error already_exists(const fs::path& target) {
  return Error(path_text(target) + " already exists");
}

std::string move_context(const fs::path& from, const fs::path& to) {
  return "moving " + path_text(from) + " to " + path_text(to);
}

// The folder as the same path without a trailing separator or "." steps.
fs::path plain_folder(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

// Puts the new content of each replace in `run` (recorded already) in place: every file is written
// beside its target under its recorded temporary name, the files are flushed together, each
// takes its target's place in one rename, and the folders are flushed once. A write that fails
// keeps its record, as a single replace does: undo finds the file unchanged.
void JournalGroup::install_together(const std::vector<Item>& items, const std::vector<size_t>& run,
                                    const std::vector<fs::path>& partials,
                                    std::vector<std::optional<Error>>& results) {
  std::vector<size_t> written;
  std::vector<fs::path> temps;
  for (size_t i : run) {
    const Item& item = items[i];
    try {
      InstallOptions options;
      struct stat old {};
      if (::stat(item.from.c_str(), &old) == 0) {
        options.mtime = timespec{old.st_mtim.tv_sec + 1, old.st_mtim.tv_nsec};
      }
      with_context("writing " + path_text(item.from), [&] {
        write_install_unflushed(
            item.from, partials[i], [&](int fd) { write_all(fd, item.content); }, options);
      });
      written.push_back(i);
      temps.push_back(partials[i]);
    } catch (const Error& e) {
      results[i] = e;
    }
  }
  try {
    flush_together(temps, {});
  } catch (const std::system_error& e) {
    for (size_t i : written) {
      ::unlink(partials[i].c_str());
      results[i] = Error("writing " + path_text(items[i].from), e);
    }
    return;
  }
  std::set<fs::path> folders;
  for (size_t i : written) {
    const Item& item = items[i];
    if (::rename(partials[i].c_str(), item.from.c_str()) != 0) {
      int error = errno;
      ::unlink(partials[i].c_str());
      results[i] =
          Error("writing " + path_text(item.from), std::system_error(error, std::generic_category()));
      continue;
    }
    folders.insert(item.from.parent_path());
  }
  // As after a single install, a folder that cannot be flushed has still been changed.
  for (const auto& folder : folders) flush_folder(folder);
}

void JournalGroup::move(fs::path source, fs::path target) {
  items_.push_back({true, std::move(source), std::move(target), {}});
}

void JournalGroup::replace_file(fs::path path, std::string content) {
  items_.push_back({false, std::move(path), {}, std::move(content)});
}

std::vector<std::optional<Error>> JournalGroup::run(JournalBatch& batch) {
  std::vector<Item> items = std::move(items_);
  items_.clear();
  std::vector<std::optional<Error>> results(items.size());
  std::vector<bool> one_by_one(items.size(), false);

  // Checks, and the folders the moves need, outermost first.
  std::vector<fs::path> folders;
  std::set<fs::path> planned_folders;
  std::set<fs::path> planned_targets;
  std::map<fs::path, std::optional<dev_t>> target_devices;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    try {
      require_utf8_path(item.from);
      if (!item.is_move) continue;
      require_utf8_path(item.to);
      if (planned_targets.count(item.to) > 0 || exists_following(item.to)) throw already_exists(item.to);
      struct stat from {};
      if (::lstat(item.from.c_str(), &from) != 0) {
        throw Error(move_context(item.from, item.to), std::system_error(errno, std::generic_category()));
      }
      fs::path parent = item.to.has_parent_path() ? plain_folder(item.to.parent_path()) : fs::path(".");
      // Most moves of a group share their target folders: each is looked at once.
      auto known = target_devices.find(parent);
      if (known == target_devices.end()) {
        fs::path existing = parent;
        while (!exists_following(existing) && existing.has_relative_path()) existing = existing.parent_path();
        struct stat into {};
        std::optional<dev_t> device;
        if (::stat(existing.c_str(), &into) == 0) device = into.st_dev;
        known = target_devices.emplace(parent, device).first;
      }
      if (known->second && *known->second != from.st_dev) {
        one_by_one[i] = true;  // copied and trashed, one at a time
        continue;
      }
      std::vector<fs::path> missing;
      for (fs::path p = parent; !p.empty() && planned_folders.count(p) == 0 && !exists_following(p);
           p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p.parent_path() == p) break;
      }
      for (auto& p : missing) {
        planned_folders.insert(p);
        folders.push_back(std::move(p));
      }
      // The folder is there or planned now: later moves into it need not look again.
      planned_folders.insert(parent);
      planned_targets.insert(item.to);
    } catch (const Error& e) {
      results[i] = e;
    }
  }

  std::vector<Op> ops;
  for (const auto& folder : folders)
    ops.push_back(op::Create{journal_text(folder), std::nullopt, std::nullopt});
  const size_t base = batch.mark();
  std::vector<size_t> op_of(items.size(), kNone);
  std::vector<fs::path> partials(items.size());
  std::vector<fs::path> backups;
  size_t skipped = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (results[i] || one_by_one[i]) continue;
    if (item.is_move) {
      op_of[i] = ops.size();
      ops.push_back(op::Move{journal_text(item.from), journal_text(item.to), std::nullopt});
      continue;
    }
    // Unique even when an earlier backup of the group failed: the index counts the planned ops.
    fs::path backup = batch.folder() / (batch.id() + "-" + std::to_string(base + ops.size() + skipped) + "-" +
                                        item.from.filename().native());
    try {
      with_context("backing up " + path_text(item.from), [&] {
        fs::create_directories(batch.folder());
        copy_file_exclusive(item.from, backup, /*flush=*/false);
      });
    } catch (const std::exception& e) {
      const auto* error = dynamic_cast<const Error*>(&e);
      results[i] = error ? *error : Error("backing up " + path_text(item.from), Error(e.what()));
      ++skipped;
      continue;
    }
    backups.push_back(backup);
    partials[i] = partial_path_for(item.from);
    op_of[i] = ops.size();
    ops.push_back(op::Replace{journal_text(item.from), journal_text(backup),
                              content_hash_text(content_hash(item.content)), journal_text(partials[i])});
  }

  // The backups are on disk before the record that points at them.
  if (!backups.empty()) {
    try {
      flush_together(backups, {batch.folder()});
    } catch (const std::system_error& e) {
      std::vector<Op> kept;
      for (size_t i = 0; i < items.size(); ++i) {
        if (op_of[i] != kNone && !items[i].is_move) {
          results[i] = Error("backing up " + path_text(items[i].from), e);
          op_of[i] = kNone;
        }
      }
      std::vector<size_t> renumbered(ops.size(), kNone);
      for (size_t k = 0; k < ops.size(); ++k) {
        if (std::holds_alternative<op::Replace>(ops[k])) continue;
        renumbered[k] = kept.size();
        kept.push_back(std::move(ops[k]));
      }
      for (auto& k : op_of) {
        if (k != kNone) k = renumbered[k];
      }
      ops = std::move(kept);
    }
  }

  try {
    journal_record_all(batch, std::move(ops));
  } catch (const Error& e) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (op_of[i] != kNone) results[i] = e;
    }
    return results;
  }

  std::map<fs::path, Error> unmade;
  for (const auto& folder : folders) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      unmade.emplace(
          folder, Error("creating " + path_text(folder), std::system_error(errno, std::generic_category())));
    }
  }

  std::vector<size_t> dropped;
  for (size_t i = 0; i < items.size();) {
    if (op_of[i] == kNone) {
      ++i;
      continue;
    }
    const Item& item = items[i];
    if (!item.is_move) {
      // A run of replaces, up to the next move, is written and flushed together.
      std::vector<size_t> run;
      std::set<fs::path> in_run;
      for (; i < items.size(); ++i) {
        if (op_of[i] == kNone) continue;
        if (items[i].is_move || !in_run.insert(items[i].from).second) break;
        run.push_back(i);
      }
      install_together(items, run, partials, results);
      continue;
    }
    try {
      rename_noreplace(item.from, item.to);
    } catch (const std::system_error& e) {
      dropped.push_back(base + op_of[i]);
      if (e.code().value() == EXDEV) {
        one_by_one[i] = true;  // two mounts of one device: the rename said so only now
      } else if (e.code().value() == EEXIST) {
        results[i] = already_exists(item.to);
      } else {
        results[i] = Error(move_context(item.from, item.to), e);
        for (fs::path p = item.to.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
          if (auto it = unmade.find(p); it != unmade.end()) results[i] = it->second;
        }
      }
    }
    ++i;
  }

  if (!dropped.empty()) batch.drop(dropped);

  for (size_t i = 0; i < items.size(); ++i) {
    if (!one_by_one[i]) continue;
    try {
      journal_move(batch, items[i].from, items[i].to);
    } catch (const Error& e) {
      results[i] = e;
    }
  }
  return results;
}

}  // namespace vellora
