#pragma once
// Writing a rendered file. WAV, AIFF and FLAC files are written to a temporary name beside the
// target (its extension replaced by "partial"), flushed to the device, renamed over the target
// and their folder flushed, so a file under its final name is always whole. MP3 files are
// written directly at their final path. Missing parent folders are created either way.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vellora {

// A rendered file being written, in order, with `write`; `commit` makes it final. When a file
// is dropped without `commit` (an error on the way), an atomic write leaves the target
// untouched and its temporary file behind. Errors: Error("writing <target>", cause) when the
// file can't be created; the system's error text for every later step.
class OutputFile {
 public:
  enum class Mode { Atomic, Direct };

  OutputFile(const std::filesystem::path& target, Mode mode);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* bytes, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // Reads or overwrites bytes already written (headers whose values are known only at the end).
  void read_at(uint64_t offset, void* bytes, std::size_t size);
  void write_at(uint64_t offset, const void* bytes, std::size_t size);
  uint64_t size() const { return size_; }

  // Atomic: flush, rename over the target, flush the folder. Direct: close.
  void commit();

  // The temporary name of an atomic write to `target`.
  static std::filesystem::path partial_path(const std::filesystem::path& target);

 private:
  std::filesystem::path target_;
  std::filesystem::path written_;
  Mode mode_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// Writes `bytes` to `path` atomically, as `OutputFile` in its atomic mode.
void write_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vellora
