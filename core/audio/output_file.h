#pragma once
// Writing a rendered file (WAV, AIFF, FLAC, MP3): it is written to a temporary name beside the
// target (its extension replaced by "partial"), flushed to the device, renamed over the target
// and its folder flushed, so a file under its final name is always whole, even when the process
// is killed halfway. Missing parent folders are created.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vellora {

// A rendered file being written, in order, with `write`; `commit` makes it final. When a file
// is dropped without `commit` (an error on the way), the target is untouched and the temporary
// file stays behind. Every error is Error("writing <target>") over the system's error text.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* bytes, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // Reads or overwrites bytes already written (headers whose values are known only at the end).
  void read_at(uint64_t offset, void* bytes, std::size_t size);
  void write_at(uint64_t offset, const void* bytes, std::size_t size);
  uint64_t size() const { return size_; }

  // Flush, rename over the target, flush the folder.
  void commit();

  // The temporary name of a write to `target`.
  static std::filesystem::path partial_path(const std::filesystem::path& target);

 private:
  std::filesystem::path target_;
  std::filesystem::path written_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// Writes `bytes` to `path` atomically, as `OutputFile` does.
void write_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vellora
