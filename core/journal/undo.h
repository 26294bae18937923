#pragma once
// Undoing a recorded batch: its operations played backwards after a check, on paper, that the
// undo would overwrite or lose nothing the user did since.
//
// Both functions work from the last operation to the first and take no locks. Callers run
// undo_precheck first and undo_ops only when it passed. Each operation's undo can be repeated:
// a move already taken back, a created item already gone and a file whose content already equals
// its backup count as undone, so an undo cut short (undo_batch.h keeps its progress) goes on
// from the operation it was in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/error.h"
#include "core/journal/op.h"

namespace vellora {

// How far an undo got: the last `undone` operations are undone, the ones before them are not;
// `error` is what stopped it, if anything did.
struct UndoResult {
  size_t undone = 0;
  std::optional<Error> error;
};

// The temporary copies the operation or its undo writes before they take their final names: the
// ones its record names, and for a move the copy its undo makes beside the old place. None of
// them is ever the user's file: one still there was left by a run or an undo cut short.
std::vector<std::filesystem::path> op_partials(const Op& op);
// Removes every temporary copy of op_partials that is there.
void clear_partials(const std::vector<Op>& ops);

// Reads the disk and changes nothing. Throws Error "Nothing was undone: {first problem}{ (and N
// more)}. Undoing now would overwrite newer work." when an undo would move onto something new,
// restore over a file saved again since, lack a backup, or trash a file the run made that the
// user has changed since.
void undo_precheck(const std::vector<Op>& ops);

// What undo_ops knows of the batch besides its operations.
struct UndoOptions {
  // When the batch was recorded (Unix seconds). A link on the way to a moved item's old folder
  // made at or after this time was put there since: the item is not moved back through it
  // ("Can't move {to} back: {link} is a link made after this change"). None checks no links.
  std::optional<int64_t> made_at;
};

// Undoes the operations newest first and stops at the first failure: moved items go back (a move
// across file systems cut short after its copy was made, whose original is still in place, has
// its copy taken away once the copy matches the original, so the original stays),
// created items go to the Trash (a created folder only when empty, a created tree only while it
// holds no new files), replaced files get their backup's content back through a temporary file
// and a rename, and folders get back the labels they had before a record labelled them
// (restore_folder_labels). Where the Trash refuses (a volume without one), a file the run made that is
// unchanged since (its recorded size and time) and a created tree holding nothing but folders and
// its own project record are removed instead; anything else stays, with the Trash's refusal. Leftover
// temporary copies named in the records are cleared. `on_undone` is called after each operation that counts
// as undone, newest first.
UndoResult undo_ops(const std::vector<Op>& ops, const std::function<void()>& on_undone = {},
                    const UndoOptions& options = {});

}  // namespace vellora
