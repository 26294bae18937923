#include "core/journal/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/base/file_descriptor.h"
#include "core/base/text.h"
#include "core/journal/content_hash.h"
#include "core/journal/file_io.h"
#include "core/journal/file_ops.h"
#include "core/records/finder_tags.h"
#include "core/records/folder_meta.h"
#include "platform/trash.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Paths compared by their components: "." steps, repeated and trailing separators don't count.
fs::path plain(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

std::string key_of(const fs::path& path) {
  return plain(path).native();
}

std::optional<uint64_t> hash_or_none(const fs::path& path) {
  try {
    return content_hash_of_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_regular_following(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Error as_error(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return *error;
  return Error(e.what());
}

// The undo walked on paper: what each path will hold once the later operations are undone.
class Simulation {
 public:
  // The disk path whose item will be at `path` at this point of the undo, or none when nothing
  // will be there. The nearest entry of the path or an ancestor decides; without one, the disk.
  std::optional<fs::path> where(const fs::path& path) const {
    fs::path cur = plain(path);
    fs::path rest;
    for (;;) {
      auto it = places_.find(cur.native());
      if (it != places_.end()) {
        if (!it->second) return std::nullopt;
        fs::path disk = rest.empty() ? *it->second : *it->second / rest;
        if (something_at(disk)) return disk;
        return std::nullopt;
      }
      fs::path parent = cur.parent_path();
      if (parent.empty() || parent == cur) break;
      rest = rest.empty() ? cur.filename() : cur.filename() / rest;
      cur = parent;
    }
    if (something_at(path)) return plain(path);
    return std::nullopt;
  }

  // The hash the file at `path` will have, from the contents noted or from the disk.
  std::optional<uint64_t> content(const fs::path& path) const {
    auto it = contents_.find(key_of(path));
    if (it != contents_.end()) return it->second;
    if (auto disk = where(path)) return hash_or_none(*disk);
    return std::nullopt;
  }

  // Undoing a move: what is at `to` (found at `disk`) goes back to `from`, with everything noted
  // at or under `to`.
  void move_back(const fs::path& to, const fs::path& from, const fs::path& disk) {
    rekey(places_, key_of(to), key_of(from));
    rekey(contents_, key_of(to), key_of(from));
    places_[key_of(from)] = disk;
    places_[key_of(to)] = std::nullopt;
  }

  // Undoing a move cut short: the copy at `to` goes, the original stays where it is.
  void take_away(const fs::path& to) { places_[key_of(to)] = std::nullopt; }

  // Undoing a replace: the file will hold the backup's content.
  void restore(const fs::path& path, const fs::path& backup, std::optional<uint64_t> hash) {
    places_[key_of(path)] = backup;
    contents_[key_of(path)] = hash;
  }

 private:
  template <typename Map>
  static void rekey(Map& map, const std::string& from, const std::string& to) {
    std::string under = from == "/" ? from : from + "/";
    std::vector<std::pair<std::string, typename Map::mapped_type>> moved;
    auto exact = map.find(from);
    if (exact != map.end()) {
      moved.emplace_back(to, exact->second);
      map.erase(exact);
    }
    for (auto it = map.lower_bound(under); it != map.end() && it->first.starts_with(under);) {
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = map.erase(it);
    }
    for (auto& [k, v] : moved) map[k] = v;
  }

  // Present at a disk path, or absent (none).
  std::map<std::string, std::optional<fs::path>> places_;
  std::map<std::string, std::optional<uint64_t>> contents_;
};

std::string name_of(const std::string& path) {
  return path_text(fs::path(path).filename());
}

bool same_content(const fs::path& a, const fs::path& b) {
  struct stat x {
  }, y{};
  if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
  if (!S_ISREG(x.st_mode) || !S_ISREG(y.st_mode) || x.st_size != y.st_size) return false;
  auto ha = hash_or_none(a);
  return ha && ha == hash_or_none(b);
}

// True when the two hold the same: files of equal bytes, links to the same place, folders whose
// entries are alike by name and, one by one, by this same test.
bool same_item(const fs::path& a, const fs::path& b) {
  struct stat x {
  }, y{};
  if (::lstat(a.c_str(), &x) != 0 || ::lstat(b.c_str(), &y) != 0) return false;
  if (S_ISREG(x.st_mode) && S_ISREG(y.st_mode)) return same_content(a, b);
  if (S_ISLNK(x.st_mode) && S_ISLNK(y.st_mode)) {
    std::error_code ex, ey;
    return fs::read_symlink(a, ex) == fs::read_symlink(b, ey) && !ex && !ey;
  }
  if (!S_ISDIR(x.st_mode) || !S_ISDIR(y.st_mode)) return false;
  auto names = [](const fs::path& folder) {
    std::set<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      out.insert(it->path().filename());
    if (ec) out.insert("/");  // unreadable: alike to nothing
    return out;
  };
  auto in_a = names(a);
  if (in_a != names(b) || in_a.count("/")) return false;
  for (const auto& name : in_a) {
    if (!same_item(a / name, b / name)) return false;
  }
  return true;
}

// A move across file systems copies first and gives the original to the Trash last: one cut
// short in between leaves the original in place and a whole copy at the new place. Undoing it
// takes the copy away, but only while it still matches the original.
bool is_leftover_copy(const op::Move& move, const fs::path& to, const fs::path& from) {
  return move.partial && same_item(to, from);
}

void clear_partial(const std::optional<std::string>& partial) {
  if (partial && something_at(*partial)) remove_leftover(*partial);
}

// Where moving an item back across file systems writes its copy: beside the old place, under
// the name recorded for the forward copy, so the record names both.
std::optional<fs::path> back_partial(const op::Move& move) {
  if (!move.partial) return std::nullopt;
  return fs::path(move.from).parent_path() / fs::path(*move.partial).filename();
}

// True when the tree holds a file other than the project record made with it
// ("{root}/.vellora/project.json"), or can't be walked to the end.
bool holds_file_besides_record(const fs::path& root) {
  const fs::path record = project_json_path(root);
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) continue;
    if (it->path() != record || !it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) return true;
  }
  return static_cast<bool>(ec);
}

// Refuses a link on the way to `folder` that was made (or moved there) at or after `since`: the
// folder a moved item left may have been replaced by a link since, which would take the item
// somewhere else. Links that were there before the change are followed as they were then.
void refuse_new_links(const fs::path& folder, int64_t since, const op::Move& move) {
  fs::path at;
  for (const auto& part : folder) {
    if (part.empty()) continue;
    at /= part;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return;  // what is missing is made below what was checked
    if (S_ISLNK(info.st_mode) && info.st_ctim.tv_sec >= since) {
      throw Error("Can't move " + path_text(move.to) + " back: " + path_text(at) +
                  " is a link made after this change");
    }
  }
}

// The copy matches the original, which stays: removing it loses nothing, where the Trash would
// only keep a second copy of what is still in its place (and a Trash that refuses, as on a RAM
// disk, would keep the copy for good).
void remove_leftover_copy(const op::Move& move) {
  std::error_code ec;
  fs::remove_all(move.to, ec);
  if (ec) throw Error("removing the copy " + path_text(move.to), std::system_error(ec));
}

// A move across file systems gave the original to the Trash. While the Trash holds it alike to
// the copy, it is put back in its place in one rename, which copies nothing and leaves no entry
// in the Trash, and the copy goes. False when it can't be (gone from the Trash, changed, or the
// Trash on another volume than its old place), and the copy is moved back instead.
bool take_back_from_trash(const op::Move& move) {
  if (!move.partial) return false;
  std::optional<TrashedItem> trashed = find_trashed(move.from);
  if (!trashed || !same_item(trashed->file, move.to)) return false;
  try {
    rename_noreplace(trashed->file, move.from);
  } catch (const std::system_error&) {
    return false;
  }
  ::unlink(trashed->info.c_str());
  flush_folder(fs::path(move.from).parent_path());
  remove_leftover_copy(move);
  return true;
}

void undo_move(const op::Move& move, const UndoOptions& options) {
  clear_partial(move.partial);
  auto back = back_partial(move);
  if (back) clear_partial(back->native());
  if (!something_at(move.to)) return;
  if (something_at(move.from)) {
    if (is_leftover_copy(move, move.to, move.from)) {
      remove_leftover_copy(move);
      return;
    }
    throw Error("Can't move " + path_text(move.to) + " back: something is already at " +
                path_text(move.from));
  }
  fs::path from(move.from);
  if (options.made_at) refuse_new_links(from.parent_path(), *options.made_at, move);
  if (from.has_parent_path()) fs::create_directories(from.parent_path());
  if (take_back_from_trash(move)) return;
  MoveOutcome outcome = move_path(move.to, from, back.value_or(fs::path()));
  if (outcome.kind == MoveOutcome::Kind::failed) throw *outcome.error;
  if (outcome.kind == MoveOutcome::Kind::copied_not_trashed) {
    throw Error(path_text(move.to) + " was copied back to " + path_text(move.from) +
                ", but couldn't be moved to the Trash (" + outcome.error->message() + "); both are kept");
  }
}

void undo_create(const op::Create& create) {
  clear_partial(create.partial);
  fs::path path(create.path);
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return;
  struct stat info {};
  if (!S_ISLNK(link.st_mode) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // A folder the run made keeps whatever was put in it since, and stays.
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    if (empty && ::rmdir(path.c_str()) != 0) throw_errno();
    return;
  }
  if (create.made) {
    auto now = stamp_of(path);
    if (now && *now != *create.made) {
      throw Error(path_text(path) + " was changed after it was made, so it was left in place");
    }
  }
  try {
    move_to_trash(path);
  } catch (const std::exception&) {
    // A volume without a Trash (a RAM disk, some network shares) would stop the undo for good. A
    // file the run made and nobody changed since holds nothing the run can't make again, so it
    // is removed; anything else stays, with the Trash's refusal.
    if (!create.made || !S_ISREG(link.st_mode) || stamp_of(path) != create.made) throw;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw;  // the Trash's refusal says more
  }
}

void undo_replace(const op::Replace& replace) {
  clear_partial(replace.partial);
  fs::path path(replace.path);
  fs::path backup(replace.backup);
  // Restored already, or never written over: a crash came between.
  if (same_content(path, backup)) return;
  with_context("restoring " + path_text(path), [&] {
    struct stat info {};
    if (::stat(backup.c_str(), &info) != 0) throw_errno();
    InstallOptions options;
    options.mtime = info.st_mtim;
    options.mode_from = backup;
    fs::path temp = replace.partial ? fs::path(*replace.partial) : partial_path_for(path);
    install_file(
        path, temp,
        [&](int fd) {
          int in = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
          if (in < 0) throw_errno();
          try {
            copy_fd(in, fd);
          } catch (...) {
            ::close(in);
            throw;
          }
          ::close(in);
        },
        options);
  });
}

void undo_create_tree(const op::CreateTree& tree) {
  fs::path path(tree.path);
  if (!exists_following(path)) return;
  const Error holds_new(path_text(path) + " now holds new files, so it was left in place");
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISDIR(link.st_mode)) throw holds_new;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    bool folder = it->is_directory(kind_ec) && !it->is_symlink(kind_ec);
    if (it->path().filename() == ".vellora") {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (!folder) throw holds_new;
  }
  try {
    move_to_trash(path);
  } catch (const std::exception& e) {
    // Deleting is the last resort, and only for a tree with nothing in it but its folders and
    // the record made with it.
    if (holds_file_besides_record(path)) throw;
    std::error_code removal;
    fs::remove_all(path, removal);
    if (removal) throw std::system_error(removal);
  }
}

void undo_labels(const op::Labels& labels) {
  try {
    restore_folder_labels(labels.path, labels.before, labels.after);
  } catch (const std::system_error& e) {
    // A folder that is gone, or a file system without these attributes, holds no label of ours.
    int code = e.code().value();
    if (code == ENOENT || code == ENOTDIR || code == ENOTSUP || code == EOPNOTSUPP) return;
    throw Error("restoring the labels of " + path_text(labels.path), e);
  }
}

}  // namespace

std::vector<fs::path> op_partials(const Op& op) {
  std::vector<fs::path> out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (!std::is_same_v<T, op::CreateTree> && !std::is_same_v<T, op::Labels>) {
          if (v.partial) out.emplace_back(*v.partial);
        }
        if constexpr (std::is_same_v<T, op::Move>) {
          if (auto back = back_partial(v)) out.push_back(*back);
        }
      },
      op);
  return out;
}

void clear_partials(const std::vector<Op>& ops) {
  for (const auto& op : ops) {
    for (const auto& partial : op_partials(op)) {
      if (something_at(partial)) remove_leftover(partial);
    }
  }
}

void undo_precheck(const std::vector<Op>& ops) {
  Simulation sim;
  std::vector<std::string> problems;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (const auto* move = std::get_if<op::Move>(&*it)) {
      auto disk = sim.where(move->to);
      if (!disk) continue;
      if (auto original = sim.where(move->from)) {
        if (is_leftover_copy(*move, *disk, *original)) {
          sim.take_away(move->to);
          continue;
        }
        problems.push_back("something new is now at " + path_text(move->from));
        continue;
      }
      sim.move_back(move->to, move->from, *disk);
    } else if (const auto* replace = std::get_if<op::Replace>(&*it)) {
      bool backup_there = is_regular_following(replace->backup);
      std::optional<uint64_t> backup_hash = backup_there ? hash_or_none(replace->backup) : std::nullopt;
      if (replace->after) {
        auto content = sim.content(replace->path);
        if (!content) {
          problems.push_back(path_text(replace->path) + " is no longer there");
        } else if (content_hash_text(*content) != *replace->after && content != backup_hash) {
          problems.push_back(name_of(replace->path) + " was changed after this (saved again?)");
        }
      }
      if (!backup_there) problems.push_back("the backup of " + path_text(replace->path) + " is missing");
      sim.restore(replace->path, replace->backup, backup_hash);
    } else if (const auto* create = std::get_if<op::Create>(&*it)) {
      if (!create->made) continue;
      auto disk = sim.where(create->path);
      if (!disk) continue;
      auto now = stamp_of(*disk);
      if (now && *now != *create->made)
        problems.push_back(path_text(create->path) + " was changed after it was made");
    }
  }
  if (problems.empty()) return;
  std::string more = problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : "";
  throw Error("Nothing was undone: " + problems.front() + more + ". Undoing now would overwrite newer work.");
}

UndoResult undo_ops(const std::vector<Op>& ops, const std::function<void()>& on_undone,
                    const UndoOptions& options) {
  UndoResult result;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    try {
      std::visit(
          [&options](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, op::Move>) {
              undo_move(v, options);
            } else if constexpr (std::is_same_v<T, op::Create>) {
              undo_create(v);
            } else if constexpr (std::is_same_v<T, op::Replace>) {
              undo_replace(v);
            } else if constexpr (std::is_same_v<T, op::CreateTree>) {
              undo_create_tree(v);
            } else {
              undo_labels(v);
            }
          },
          *it);
    } catch (const std::exception& e) {
      result.error = as_error(e);
      return result;
    }
    ++result.undone;
    if (on_undone) on_undone();
  }
  return result;
}

}  // namespace vellora
