#pragma once
// Flushing a group of files and folders to stable storage together. Writeback of every file is
// started first and only then waited for, file by file: the file system then commits its log
// once or a few times for the whole group instead of once per file, which is what makes a
// flush per file slow when thousands of small files are written.

#include <filesystem>
#include <vector>

namespace vellora {

// Flushes the data of each file (opened by path, not followed through a final link) and then
// each folder's entries. Throws std::system_error carrying the failed step's error; folders
// whose file system cannot flush them are passed over.
void flush_together(const std::vector<std::filesystem::path>& files,
                    const std::vector<std::filesystem::path>& folders);

// Flushes everything written to the file system that holds `inside` (its data and metadata, one
// log commit for all of it). Throws std::system_error, including a write error the file system
// met since the data was written.
void flush_file_system(const std::filesystem::path& inside);

}  // namespace vellora
