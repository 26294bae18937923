#include "core/history/project_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include "core/base/error.h"
#include "core/base/flush_group.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/history/file_copy.h"
#include "core/journal/unfinished.h"
#include "core/library/scan_rules.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

std::string system_message(int error) {
  return std::system_category().message(error);
}

Error system_error_of(int error) {
  return Error(system_message(error));
}

// A file's identity on its device.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

bool folder_is_empty(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") return false;
  }
  return true;
}

// True when `inside` is the project folder or lies in it on disk: the nearest existing
// folder of `inside` and each of its real parents are compared with the project by device
// and inode, so links and second mounts of the project are caught as well.
bool lies_in_project_on_disk(const fs::path& inside, const FileId& project) {
  fs::path existing = inside;
  std::error_code ec;
  while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  fs::path real = fs::canonical(existing, ec);
  if (ec) return false;
  for (fs::path at = real;; at = at.parent_path()) {
    if (file_id(at) == project) return true;
    if (!at.has_relative_path()) return false;
  }
}

std::string short_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum) out += c;
    if (out.size() == 8) break;
  }
  return out;
}

// One walk of the project into its backup folder.
class BackupWalk {
 public:
  BackupWalk(const fs::path& project, const fs::path& destination, const fs::path& target_root,
             const fs::path& backups_root, const std::function<void(const BackupCounts&)>& progress,
             UnfinishedWrite* unfinished)
      : project_(project),
        destination_(destination),
        target_root_(target_root),
        backups_root_(backups_root),
        progress_(progress),
        unfinished_(unfinished),
        tag_(unfinished ? unfinished->tag() : random_hex(6)) {
    backups_id_ = file_id(backups_root_);
  }

  BackupCounts run() {
    try {
      walk(project_, fs::path());
      finish_group();
      // The last group's renames and folders are on disk before the outcome is recorded.
      flush_folders();
    } catch (...) {
      for (const auto& [partial, target] : group_) (void)::unlink(partial.c_str());
      throw;
    }
    return counts_;
  }

 private:
  void walk(const fs::path& folder, const fs::path& relative) {
    std::vector<std::pair<std::string, unsigned char>> entries;
    {
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
      if (!dir) return;  // an unreadable folder is passed over
      while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
      }
    }
    bool in_meta = folder.filename() == ".vellora";
    for (const auto& [name, type] : entries) {
      fs::path path = folder / name;
      unsigned char kind = type;
      if (kind == DT_UNKNOWN) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        kind = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
      }
      if (kind == DT_DIR) {
        // The project's own history snapshots stay out of its backups.
        if (in_meta && to_lower(to_valid_utf8(name)) == "history") continue;
        if (backups_id_ && file_id(path) == backups_id_) continue;
        walk(path, relative / name);
      } else if (kind == DT_REG) {
        if (is_backup_skipped_name(to_valid_utf8(name))) continue;
        copy_one(path, relative / name);
      }
    }
  }

  void copy_one(const fs::path& file, const fs::path& relative) {
    fs::path target = destination_ / relative;
    struct stat source {};
    if (::lstat(file.c_str(), &source) != 0)
      throw Error("reading " + path_text(file), system_error_of(errno));
    std::error_code ec;
    if (fs::path folder = target.parent_path(); folder != made_folder_) {
      // Each folder made here gets its entry flushed into its parent with the group.
      size_t made_before = made_folders_.size();
      for (fs::path at = folder; !at.empty() && !fs::exists(at, ec) && at != at.parent_path();
           at = at.parent_path()) {
        made_folders_.push_back(at);
      }
      // A folder this walk makes holds nothing but what the walk copies into it.
      made_folder_is_new_ = made_folders_.size() > made_before;
      // Every folder below the target is made or entered without following links, so a link
      // planted in an earlier backup (its Media or Bounces folder) can't send copies elsewhere.
      make_folder_below(target_root_, folder.lexically_relative(target_root_));
      made_folder_ = folder;
    }
    if (!made_folder_is_new_) {
      struct stat there {};
      if (::lstat(target.c_str(), &there) == 0 && S_ISREG(there.st_mode) && there.st_size == source.st_size &&
          there.st_mtim.tv_sec == source.st_mtim.tv_sec) {
        return;
      }
    }
    if (!backups_id_) backups_id_ = file_id(backups_root_);

    // Named with the run's tag, which the run's record of unfinished writes names with the
    // folder, so a run cut short has its copies cleared at the next start and nothing else.
    if (unfinished_ && announced_folders_.insert(target.parent_path()).second)
      unfinished_->add_temporaries(target.parent_path());
    fs::path partial = target.parent_path() / temporary_name(target.filename().native(), tag_);
    FileCopyOptions options;
    options.modified_ns = static_cast<int64_t>(source.st_mtim.tv_sec) * 1000000000 + source.st_mtim.tv_nsec;
    // The group's flush below puts the data on disk before the copy takes its final name.
    options.flush = false;
    try {
      copy_file_flushed(file, partial, options);
    } catch (const std::system_error& e) {
      throw Error("copying " + path_text(file), system_error_of(e.code().value()));
    }
    group_.emplace_back(partial, target);
    group_bytes_ += static_cast<uint64_t>(source.st_size);
    counts_.files += 1;
    counts_.bytes += static_cast<uint64_t>(source.st_size);
    if (counts_.files % kBackupProgressEvery == 0 && progress_) progress_(counts_);
    if (group_.size() >= kGroupFiles || group_bytes_ >= kGroupBytes) finish_group();
  }

  // Files are copied under their temporary names, then flushed together: the data of every
  // copy is on disk before any of them takes its final name (a crash must never leave a file
  // of the right size and time whose blocks were never written, as the next run would take it
  // for a good copy), and the renames and new folders are on disk before the walk returns and
  // its outcome is recorded. One flush per group instead of one per file; the renames and
  // folders of a group go to disk with the next group's flush or the last one.
  void finish_group() {
    if (group_.empty()) return;
    std::vector<fs::path> partials;
    for (const auto& [partial, target] : group_) partials.push_back(partial);
    try {
      flush_copies(partials, {unflushed_folders_.begin(), unflushed_folders_.end()});
    } catch (const std::system_error& e) {
      throw Error("copying into " + path_text(destination_), system_error_of(e.code().value()));
    }
    // The folders of earlier groups were flushed with this group's data.
    unflushed_folders_.clear();
    while (!group_.empty()) {
      const auto& [partial, target] = group_.back();
      if (::rename(partial.c_str(), target.c_str()) != 0) {
        int error = errno;
        throw Error("copying into " + path_text(target), system_error_of(error));
      }
      unflushed_folders_.insert(target.parent_path());
      group_.pop_back();
    }
    group_bytes_ = 0;
    for (const auto& folder : made_folders_) {
      unflushed_folders_.insert(folder);
      if (folder.has_parent_path()) unflushed_folders_.insert(folder.parent_path());
    }
    made_folders_.clear();
  }

  void flush_folders() {
    if (unflushed_folders_.empty()) return;
    try {
      flush_copies({}, {unflushed_folders_.begin(), unflushed_folders_.end()});
    } catch (const std::system_error& e) {
      throw Error("copying into " + path_text(destination_), system_error_of(e.code().value()));
    }
    unflushed_folders_.clear();
  }

  // One flush of the target's whole file system (a single log commit, as `sync -f` makes) where
  // the system has it; else each file's data and each folder.
  void flush_copies(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    try {
      flush_file_system(destination_);
      return;
    } catch (const std::system_error& e) {
      if (e.code().value() != ENOSYS && e.code().value() != EOPNOTSUPP) throw;
    }
    flush_together(files, folders);
  }

  static constexpr size_t kGroupFiles = 10000;
  static constexpr uint64_t kGroupBytes = uint64_t{256} << 20;

  fs::path project_;
  fs::path destination_;
  fs::path target_root_;
  fs::path backups_root_;
  fs::path made_folder_;             // the last folder made or checked, which the next files mostly share
  bool made_folder_is_new_ = false;  // made by this walk
  const std::function<void(const BackupCounts&)>& progress_;
  UnfinishedWrite* unfinished_;
  std::string tag_;
  std::set<fs::path> announced_folders_;  // the folders the record of unfinished writes names
  std::optional<FileId> backups_id_;
  BackupCounts counts_;
  // Copies written under their temporary names and not yet flushed: (temporary, final).
  std::vector<std::pair<fs::path, fs::path>> group_;
  uint64_t group_bytes_ = 0;
  std::vector<fs::path> made_folders_;
  // Folders whose new entries (renamed copies, new folders) are not flushed yet.
  std::set<fs::path> unflushed_folders_;
};

}  // namespace

nlohmann::ordered_json to_json(const BackupProgress& progress) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["projectId"] = progress.project_id;
  out["target"] = progress.target;
  out["filesCopied"] = progress.files_copied;
  out["bytesCopied"] = progress.bytes_copied;
  out["done"] = progress.done;
  if (progress.error) {
    out["error"] = *progress.error;
  } else {
    out["error"] = nullptr;
  }
  return out;
}

bool is_backup_skipped_name(std::string_view name) {
  std::string lower = to_lower(name);
  if (lower == ".ds_store" || lower == "thumbs.db") return true;
  return lower.ends_with(".tmp") || lower.ends_with(".asd") || lower.ends_with(".reapeaks");
}

std::string relative_target_message(std::string_view target) {
  return to_valid_utf8(target) + " isn't a full folder path";
}

fs::path backup_folder(const fs::path& target, const BackupProject& project) {
  std::string client = sanitize_visible_name(project.client);
  fs::path last = project.folder.filename();
  if (last.empty()) last = project.folder.parent_path().filename();  // a trailing separator
  std::string name = last.empty() || last == "." || last == ".." || last == "/" ? "Project" : path_text(last);
  fs::path folder = target / kBackupsFolderName / client / name;

  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return folder;
  if (S_ISDIR(info.st_mode) && folder_is_empty(folder)) return folder;
  if (S_ISDIR(info.st_mode) && has_project_record(folder)) {
    try {
      if (read_project_meta(folder).id == project.id) return folder;
    } catch (const std::exception&) {
      return folder;  // a record that does not read names no other project
    }
  }
  return target / kBackupsFolderName / client / (name + " (" + short_id(project.id) + ")");
}

BackupCounts backup_to_target(const BackupProject& project, const std::string& target_text,
                              const std::function<void(const BackupCounts&)>& progress,
                              UnfinishedWrite* unfinished) {
  fs::path target = target_text;
  if (!target.is_absolute()) throw Error(relative_target_message(target_text));
  fs::path destination = backup_folder(target, project);
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw Error(to_valid_utf8(target_text) + " isn't available. Is the drive connected?");
  }

  fs::path probe = target / kWriteTestName;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool written = fd >= 0 && ::write(fd, "ok", 2) == 2;
  int error = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    if (fd >= 0) ::unlink(probe.c_str());
    throw Error(to_valid_utf8(target_text) + " isn't writable", system_error_of(error));
  }
  (void)::unlink(probe.c_str());  // a test file left behind harms nothing

  struct stat project_info {};
  if (::stat(project.folder.c_str(), &project_info) != 0 || !S_ISDIR(project_info.st_mode)) {
    throw Error(path_text(project.folder) + " isn't a folder");
  }
  if (lies_inside(destination, project.folder) ||
      lies_in_project_on_disk(destination, FileId{project_info.st_dev, project_info.st_ino})) {
    throw Error("The backup folder can't be inside the project");
  }
  return BackupWalk(project.folder, destination, target, target / kBackupsFolderName, progress, unfinished)
      .run();
}

void run_project_backup(const BackupProject& project, const std::vector<std::string>& targets,
                        const BackupHooks& hooks) {
  for (const auto& target : targets) {
    auto emit = [&](const BackupCounts& counts, bool done, std::optional<std::string> error) {
      if (hooks.emit) hooks.emit({project.id, target, counts.files, counts.bytes, done, std::move(error)});
    };
    BackupCounts counts;
    std::optional<std::string> error;
    try {
      counts = backup_to_target(
          project, target, [&](const BackupCounts& c) { emit(c, false, std::nullopt); }, hooks.unfinished);
      emit(counts, false, std::nullopt);
    } catch (const std::exception& e) {
      counts = {};
      error = error_text(e);
    }
    if (hooks.record) {
      try {
        hooks.record({project.id, target, hooks.now ? hooks.now() : 0, static_cast<int64_t>(counts.files),
                      static_cast<int64_t>(counts.bytes), error});
      } catch (const std::exception&) {
        // The row is only a report of the run; the files are copied either way.
      }
    }
    emit(counts, true, error);
  }
}

std::vector<std::string> take_due_projects(ChangedProjects& changed,
                                           std::chrono::steady_clock::time_point now,
                                           std::chrono::milliseconds quiet) {
  std::vector<std::string> due;
  for (auto it = changed.begin(); it != changed.end();) {
    if (now - it->second >= quiet) {
      due.push_back(it->first);
      it = changed.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

}  // namespace vellora
