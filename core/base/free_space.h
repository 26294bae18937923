#pragma once
// How full a disk is, and the one way messages about a full disk say what to do.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vellora {

// Bytes as a person reads them on a disk: decimal units, one decimal place, rounded up when
// `round_up` (an amount still missing never shows as less than it is, nor as nothing).
std::string size_text(uint64_t bytes, bool round_up = false);

// The bytes this user may still write on the disk of `path` (or of its nearest existing
// parent); none when nothing there can be measured.
std::optional<uint64_t> free_bytes(const std::filesystem::path& path);

// The sentence every full-disk message ends with: "Free another N, then try again."
std::string free_another(uint64_t missing);

// The message for a write that found the disk of `folder` full, instead of the library's own
// words ("database or disk is full"): the free space, and how much more the catalogue wants.
std::string disk_full_text(const std::filesystem::path& folder);

}  // namespace vellora
