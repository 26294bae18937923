#pragma once
// The journaled file operations: the only way organising, inbox filing and media gathering change
// the user's files. Each records what it does in the run's batch so the run can be undone
// (undo.h). Nothing is deleted: what a move gives up goes to the Trash and what a replace
// overwrites is first copied into the batch folder; backups are never deleted.
//
// Every operation records before it changes the disk, wherever an undo of a change that did not
// happen is harmless (undo passes over a missing target), so a crash at any instant leaves no
// change the journal does not know. Temporary copies are named in the record and cleared by the
// undo. Nothing is ever replaced by a rename or a copy that does not mean to: names are taken
// exclusively. Paths that are not UTF-8 are refused before anything happens.
//
// Errors are Error values with the sentences below and the file system's error as their cause;
// operations recorded before an error stay in the batch.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/journal/batch.h"
#include "core/records/project_meta.h"

namespace vellora {

// Makes the folder and its missing parents, recording one create per folder it makes,
// outermost first; an existing folder records nothing. Error context "creating {folder}".
void journal_create_folder(JournalBatch& batch, const std::filesystem::path& folder);

// Records a create of a file or folder the caller made itself, with the stamp of a regular file
// so an undo can tell whether the user changed it since.
void journal_record_created(JournalBatch& batch, const std::filesystem::path& path);

// Records the labels that writing `meta` as the folder's project record gives it (what it has now
// and what it will have), so an undo takes them back; call it before the write. A folder whose
// labels can't be read records nothing, as the write then leaves them as they are.
void journal_record_labels(JournalBatch& batch, const std::filesystem::path& folder, const ProjectMeta& meta);

// Records a created tree and makes its folder, its missing parents through journal_create_folder;
// the caller then fills it.
// Its undo trashes the tree while it holds only folders and ".vellora" records. Fails with
// "{path} already exists" when something is there.
void journal_create_tree(JournalBatch& batch, const std::filesystem::path& path);

// Copies a file or a folder to `target`, which must not exist ("{target} already exists"),
// making its missing parent folders through journal_create_folder. The copy is made under a
// temporary name and takes `target`'s place complete. Records a create of `target`.
void journal_copy(JournalBatch& batch, const std::filesystem::path& source,
                  const std::filesystem::path& target);

// The last sentence of journal_move's error when the Trash refused the original of a copy.
inline constexpr const char* kBothKept = " Both are kept.";

// Moves a file or a folder to `target`, which must not exist, making its missing parents.
// Records a move. Across file systems the item is copied and the source goes to the Trash; when
// the Trash refuses, both are kept, the move's record stays (its undo takes the copy away while
// it matches the original) and the error is "{source} was copied to {target}, but the original
// couldn't be moved to the Trash ({why}). Both are kept." Any other failure: context "moving
// {source} to {target}".
void journal_move(JournalBatch& batch, const std::filesystem::path& source,
                  const std::filesystem::path& target);

// Replaces the file's content: a backup of the old content ("<batch id>-<index>-<name>" in the
// batch folder, with the old modification time) is flushed to disk, the replace is recorded
// with the hash of the new content, and the new content is written atomically, with the old
// modification time plus one second. Error contexts "backing up {path}" (nothing recorded) and
// "writing {path}" (the record stays).
void journal_replace_file(JournalBatch& batch, const std::filesystem::path& path, std::string_view content);

// What move_path did.
struct MoveOutcome {
  enum class Kind { moved, failed, copied_not_trashed };
  Kind kind = Kind::moved;
  // For failed: the error. For copied_not_trashed: the Trash's error.
  std::optional<Error> error;
};

// Renames `source` to `target` without replacing anything there; across file systems copies
// it under `partial` (a fresh name when empty), puts the copy in place and hands the source to
// the Trash.
MoveOutcome move_path(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::filesystem::path& partial = {});

// Copies a file or folder to `target`, which must not exist; on failure removes what the copy
// made and throws the copy's error.
void copy_cleanly(const std::filesystem::path& source, const std::filesystem::path& target);

// Gives the item up: nothing there is done at once; an empty folder is removed directly; anything
// else goes to the Trash. Error "could not move {path} to the Trash: {why}".
void move_to_trash(const std::filesystem::path& path);

}  // namespace vellora
