/*
 * Carries out folder creation, copies, moves and content replacement on disk while keeping the
 * run's journal batch in step with them. The journal_ functions that change the disk first check
 * their paths, make and record missing parent folders where they need them, take a mark in the
 * batch, record the operation and then act. When a copy or move fails with the target untouched,
 * they cut the batch back to that mark; a failed replace keeps its record. Copies are built under
 * a temporary name beside the target and then renamed into place. move_path does the moving
 * without touching the batch, and journal_move turns its outcome into a kept record, a cut or an
 * error.
 */
#include "core/journal/file_ops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/text.h"
#include "core/journal/content_hash.h"
#include "core/journal/file_io.h"
#include "core/records/finder_tags.h"
#include "platform/trash.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

Error already_exists(const fs::path& target) {
  return Error(path_text(target) + " already exists");
}

Error as_error(const std::exception& e) {
  // An Error keeps the context it already carries; any other exception is reduced to its message.
  if (const auto* error = dynamic_cast<const Error*>(&e)) return *error;
  return Error(e.what());
}

// The folder as the same path without a trailing separator or "." steps.
fs::path plain_folder(const fs::path& folder) {
  // "a/b/./" normalizes to "a/b/", whose last name is empty, so the parent step gives "a/b". The
  // root has no relative part and stays as it is.
  fs::path p = folder.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

std::optional<FileStamp> copy_cleanly_stamped(const fs::path& source, const fs::path& target) {
  // This check stays outside the try: the handler below clears the target, which must not happen
  // to an item that was there before the copy.
  if (something_at(target)) {
    throw Error("copying " + path_text(source), std::system_error(EEXIST, std::generic_category()));
  }
  try {
    return copy_exclusive(source, target);
  } catch (...) {
    remove_leftover(target);
    throw;
  }
}

// True when the folder can be listed and holds nothing.
bool empty_folder(const fs::path& folder, bool& listable) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that can't be opened also returns false, so move_to_trash treats it like a full one.
  listable = dir != nullptr;
  if (!dir) return false;
  bool empty = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

}  // namespace

void journal_create_folder(JournalBatch& batch, const fs::path& folder) {
  fs::path path = plain_folder(folder);
  require_utf8_path(path);
  std::vector<Op> made;
  // Walks up from the deepest folder and inserts at the front: with /a present, /a/b/c gives /a/b,
  // then /a/b/c. A relative path ends the walk when its parent becomes empty.
  for (fs::path p = path; !p.empty() && !exists_following(p); p = p.parent_path()) {
    made.insert(made.begin(), op::Create{journal_text(p), std::nullopt, std::nullopt});
    // The root is its own parent, so without this the walk would never end.
    if (p.parent_path() == p) break;
  }
  if (made.empty()) return;
  size_t mark = batch.mark();
  journal_record_all(batch, std::move(made));
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    batch.cut_to(mark);
    throw Error("creating " + path_text(path), std::system_error(ec));
  }
}

void journal_record_created(JournalBatch& batch, const fs::path& path) {
  require_utf8_path(path);
  journal_record(batch, op::Create{journal_text(path), stamp_of(path), std::nullopt});
}

void journal_record_labels(JournalBatch& batch, const fs::path& folder, const ProjectMeta& meta) {
  require_utf8_path(folder);
  FolderLabels before;
  try {
    before = read_folder_labels(folder);
  } catch (const std::system_error&) {
    return;
  }
  // The labels are only worked out here, not written; when they would stay the same there is
  // nothing to undo and no record.
  FolderLabels after = labels_for(before, meta);
  if (after != before)
    journal_record(batch, op::Labels{journal_text(folder), std::move(before), std::move(after)});
}

void journal_create_tree(JournalBatch& batch, const fs::path& path) {
  require_utf8_path(path);
  // Unlike the check in journal_copy, this one also counts a dangling link as taking the name.
  if (something_at(path)) throw already_exists(path);
  if (path.has_parent_path()) journal_create_folder(batch, path.parent_path());
  size_t mark = batch.mark();
  journal_record(batch, op::CreateTree{journal_text(path)});
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    batch.cut_to(mark);
    throw Error("creating " + path_text(path), std::system_error(ec));
  }
}

void journal_copy(JournalBatch& batch, const fs::path& source, const fs::path& target) {
  require_utf8_path(source);
  require_utf8_path(target);
  if (exists_following(target)) throw already_exists(target);
  if (target.has_parent_path()) journal_create_folder(batch, target.parent_path());
  // Looks at the link itself: a symbolic link is copied as a link, so it must not be recorded with
  // the stamp of the file it leads to.
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) {
    throw Error("reading " + path_text(source), std::system_error(errno, std::generic_category()));
  }
  // Taken after the parent folders are recorded, so a failed copy drops its own record and keeps
  // those of the folders made for it.
  size_t mark = batch.mark();
  fs::path partial = partial_path_for(target);
  std::optional<FileStamp> expected;
  if (S_ISREG(info.st_mode)) expected = stamp_of(info);
  journal_record(batch, op::Create{journal_text(target), expected, journal_text(partial)});
  try {
    auto made = copy_cleanly_stamped(source, partial);
    // The source changed between the look and the copy: the record follows the copy.
    if (made != expected)
      journal_replace_last(batch, op::Create{journal_text(target), made, journal_text(partial)});
  } catch (...) {
    batch.cut_to(mark);
    throw;
  }
  try {
    rename_noreplace(partial, target);
  } catch (const std::system_error& e) {
    remove_leftover(partial);
    batch.cut_to(mark);
    // Reached when the target appeared during the copy, or was a dangling link, which the check at
    // the start follows and takes for nothing.
    if (e.code().value() == EEXIST) throw already_exists(target);
    throw Error("copying " + path_text(source), e);
  }
  flush_folder(target.parent_path());
}

void journal_move(JournalBatch& batch, const fs::path& source, const fs::path& target) {
  require_utf8_path(source);
  require_utf8_path(target);
  const std::string context = "moving " + path_text(source) + " to " + path_text(target);
  if (exists_following(target)) throw already_exists(target);
  struct stat from {};
  if (::lstat(source.c_str(), &from) != 0) {
    throw Error(context, std::system_error(errno, std::generic_category()));
  }
  if (target.has_parent_path()) journal_create_folder(batch, target.parent_path());
  struct stat into {};
  fs::path target_folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The target's folder exists by now, so its device can be compared with the source's. If the
  // look fails, the move counts as local and the rename below decides.
  bool across = ::stat(target_folder.c_str(), &into) == 0 && into.st_dev != from.st_dev;

  size_t mark = batch.mark();
  fs::path partial;
  // Reads `partial` at the time of the call, so a second call after a name is chosen gives a
  // record that includes it.
  auto move_op = [&] {
    return op::Move{journal_text(source), journal_text(target),
                    partial.empty() ? std::nullopt : std::optional<std::string>(journal_text(partial))};
  };
  if (across) partial = partial_path_for(target);
  journal_record(batch, move_op());
  if (!across) {
    try {
      rename_noreplace(source, target);
      return;
    } catch (const std::system_error& e) {
      if (e.code().value() != EXDEV) {
        batch.cut_to(mark);
        if (e.code().value() == EEXIST) throw already_exists(target);
        throw Error(context, e);
      }
    }
    // Two mounts of one device: the rename said so only now.
    partial = partial_path_for(target);
    // The record must name the temporary copy before move_path starts writing it, or a crash
    // during the copy would leave a file the undo can't find.
    journal_replace_last(batch, move_op());
  }
  MoveOutcome outcome = move_path(source, target, partial);
  switch (outcome.kind) {
    case MoveOutcome::Kind::moved:
      return;
    case MoveOutcome::Kind::failed:
      // This outcome means the source is still in place and no copy reached the target, so there
      // is nothing to undo.
      batch.cut_to(mark);
      throw *outcome.error;
    case MoveOutcome::Kind::copied_not_trashed:
      // The record stays the move's, copy and original both in place as after a move cut short
      // between its copy and its Trash step: an undo takes the copy away while it still matches
      // the original, a folder as well as a file.
      throw Error(path_text(source) + " was copied to " + path_text(target) +
                  ", but the original couldn't be moved to the Trash (" + outcome.error->message() + ")." +
                  kBothKept);
  }
}

void journal_replace_file(JournalBatch& batch, const fs::path& path, std::string_view content) {
  require_utf8_path(path);
  fs::create_directories(batch.folder());
  // With batch id "b7" and mark 3, notes.md is backed up as "b7-3-notes.md"; the mark keeps apart
  // backups of files that share a name.
  fs::path backup =
      batch.folder() / (batch.id() + "-" + std::to_string(batch.mark()) + "-" + path.filename().native());
  with_context("backing up " + path_text(path), [&] { copy_file_exclusive(path, backup); });
  // The backup is on disk before the record that points at it.
  flush_folder(batch.folder());
  fs::path partial = partial_path_for(path);
  journal_record(batch, op::Replace{journal_text(path), journal_text(backup),
                                    content_hash_text(content_hash(content)), journal_text(partial)});
  InstallOptions options;
  struct stat old {};
  // An old time of 100.25 s becomes 101.25 s. If the file can't be looked at, no time is set and
  // the new file keeps the time of its writing.
  if (::stat(path.c_str(), &old) == 0) options.mtime = timespec{old.st_mtim.tv_sec + 1, old.st_mtim.tv_nsec};
  with_context("writing " + path_text(path), [&] {
    install_file(
        path, partial, [&](int fd) { write_all(fd, content); }, options);
  });
}

MoveOutcome move_path(const fs::path& source, const fs::path& target, const fs::path& partial) {
  const std::string context = "moving " + path_text(source) + " to " + path_text(target);
  try {
    rename_noreplace(source, target);
    return {};
  } catch (const std::system_error& e) {
    // Only a rename across file systems goes on to the copy; any other error ends the move with
    // nothing changed.
    if (e.code().value() != EXDEV) return {MoveOutcome::Kind::failed, Error(context, e)};
  }
  fs::path temp = partial.empty() ? partial_path_for(target) : partial;
  try {
    // A copy that fails clears its own leftovers; once it is complete, a failed rename below has
    // to remove it.
    copy_cleanly_stamped(source, temp);
  } catch (const std::exception& e) {
    return {MoveOutcome::Kind::failed, as_error(e)};
  }
  try {
    rename_noreplace(temp, target);
  } catch (const std::system_error& e) {
    remove_leftover(temp);
    return {MoveOutcome::Kind::failed, Error(context, e)};
  }
  // The copy is on disk before the original goes.
  flush_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
  try {
    send_to_trash(source);
  } catch (const std::exception& e) {
    // Carries only the Trash's reason, because journal_move builds the full sentence around it.
    return {MoveOutcome::Kind::copied_not_trashed, Error(e.what())};
  }
  return {};
}

void copy_cleanly(const fs::path& source, const fs::path& target) {
  copy_cleanly_stamped(source, target);
}

void move_to_trash(const fs::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return;
  struct stat info {};
  // A symbolic link skips this branch even when it leads to an empty folder, since rmdir refuses a
  // link.
  if (!S_ISLNK(link.st_mode) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    bool listable = false;
    if (empty_folder(path, listable)) {
      // rmdir removes only an empty folder, so if something arrives after the listing this fails
      // and the new item survives.
      if (::rmdir(path.c_str()) != 0) throw std::system_error(errno, std::generic_category());
      return;
    }
  }
  try {
    send_to_trash(path);
  } catch (const std::exception& e) {
    throw Error("could not move " + path_text(path) + " to the Trash: " + e.what());
  }
}

}  // namespace vellora
