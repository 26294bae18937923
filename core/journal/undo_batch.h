#pragma once
// Taking back one committed journal batch, as the undo command does it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/sqlite.h"

namespace vellora {

// Undoes the batch `id` of the catalogue's journal: reads its operations, runs the precheck,
// undoes them newest first, moves the notes of the undone moves back and records the outcome.
// While it runs, "<id>.undoing" in `journal_folder` (the batch folder) counts the operations
// undone, so an undo cut short by a crash is taken up where it stopped by the next call.
// Returns the number of operations undone when all were; the caller then rescans the roots.
// Throws Error: "That change is no longer in the history", "That change was already undone",
// "That change is already being undone" (another undo of the same batch is running in this
// process), the stored list's reading error, the precheck's message, or, when the undo stopped
// part-way, "Undid {k} of {n} steps; the rest can be tried again" over the error that stopped
// it; the entry then keeps the operations that were not undone, so a later call goes on.
uint64_t undo_journal_batch(Connection& db, std::string_view id, const std::filesystem::path& journal_folder);

// Holds the right to undo one batch in this process for its lifetime; a second claim of the same
// id throws "That change is already being undone". undo_journal_batch takes one.
class UndoClaim {
 public:
  explicit UndoClaim(std::string id);
  ~UndoClaim();
  UndoClaim(const UndoClaim&) = delete;
  UndoClaim& operator=(const UndoClaim&) = delete;

 private:
  std::string id_;
};

}  // namespace vellora
