#pragma once
// Whole-file gzip decompression into memory, bounded.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellora {

// Decompresses the gzip file at `path`, stopping once more than `limit` bytes came out
// (the caller tells "too large" by the size, which is then `limit` + 1). Fails with
// "opening <path>" over the system's reason, or with `context` over the reason the data
// couldn't be read or decoded (input that isn't gzip at all included).
std::string gunzip_file(const std::filesystem::path& path, std::size_t limit, std::string_view context);

}  // namespace vellora
