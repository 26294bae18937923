#pragma once
// Recording, at start, the journal batches an earlier run left unfinished.

#include <filesystem>

namespace vellora {

class Connection;

// Reads every "*.pending" file in the data folder's "journal-backups" and records each batch
// the journal lacks under its label followed by " (interrupted)". Performs, repeats or
// reverses no file operation; reports only through its log lines.
void recover_interrupted_batches(const std::filesystem::path& data_dir, Connection& db);

}  // namespace vellora
