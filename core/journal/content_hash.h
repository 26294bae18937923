#pragma once
// The journal's content hash: FNV-1a with 64 bits over a file's bytes, written as 16
// lowercase hexadecimal digits.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellora {

// A running FNV-1a 64 hash; feed it bytes in order.
class ContentHash {
 public:
  void update(std::string_view bytes);
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The hash of `bytes`.
uint64_t content_hash(std::string_view bytes);
// The hash as its 16-digit lowercase text.
std::string content_hash_text(uint64_t hash);
// The hash of the file's bytes, read in 64 KiB chunks; throws std::system_error when the file
// cannot be opened or read.
uint64_t content_hash_of_file(const std::filesystem::path& path);

}  // namespace vellora
