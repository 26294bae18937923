#pragma once
// Recording, at start, the journal batches an earlier run left unfinished.

#include <filesystem>

#include "core/base/sqlite.h"

namespace vellora {

// Reads every "*.pending" file in the data folder's "journal-backups" and records each batch
// the journal lacks under its label followed by " (interrupted)", with the notes of its moves
// following them; the file is then deleted, as is one that holds no batch or one already
// recorded. A file that cannot be read or is not UTF-8 text stays. The temporary copies the
// batch's records name (op_partials), and those of an undo cut short ("*.undoing" beside them),
// are removed where they are left; besides that it performs, repeats or reverses no file
// operation. Reports only through its log lines. Runs before any command.
void recover_interrupted_batches(const std::filesystem::path& data_dir, Connection& db);

}  // namespace vellora
