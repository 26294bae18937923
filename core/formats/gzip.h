#pragma once
// Gzip decompression: a whole file into memory, bounded, or piece by piece.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.h"

namespace vellora {

// Decompresses the gzip file at `path`, stopping once more than `limit` bytes came out
// (the caller tells "too large" by the size, which is then `limit` + 1). Fails with
// "opening <path>" over the system's reason, or with `context` over the reason the data
// couldn't be read or decoded (input that isn't gzip at all included).
std::string gunzip_file(const std::filesystem::path& path, std::size_t limit, std::string_view context);

// Decompresses a gzip file piece by piece, holding only its fixed buffers: the caller counts
// what came out and stops where it must. Errors as gunzip_file's.
class GzipFileReader {
 public:
  GzipFileReader(const std::filesystem::path& path, std::string_view context);
  ~GzipFileReader();
  GzipFileReader(const GzipFileReader&) = delete;
  GzipFileReader& operator=(const GzipFileReader&) = delete;

  // Writes up to `capacity` decompressed bytes; 0 only at the end of the data.
  std::size_t read(char* out, std::size_t capacity);
  // The bytes that came out so far.
  std::uint64_t produced() const { return produced_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t produced_ = 0;
};

// Decompressed bytes for a reader that streams them, at most `limit` in all. A failure of the
// decompression, or data past the limit (`too_large`), ends the data early and is kept: run()
// throws it in place of whatever the reader made of the cut-off data.
class GzipLimitedSource {
 public:
  GzipLimitedSource(const std::filesystem::path& path, std::string_view context, std::size_t limit,
                    Error too_large)
      : gzip_(path, context), limit_(limit), too_large_(std::move(too_large)) {}

  // Up to `capacity` bytes; 0 at the end of the data or after a failure.
  std::size_t read(char* out, std::size_t capacity);

  // Runs the reader `body`, then throws the failure kept, if any.
  template <typename Body>
  auto run(Body&& body) -> decltype(body()) {
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        rethrow();
      } else {
        auto result = body();
        rethrow();
        return result;
      }
    } catch (...) {
      rethrow();
      throw;
    }
  }

 private:
  void rethrow() const {
    if (failure_) throw *failure_;
  }

  GzipFileReader gzip_;
  std::size_t limit_;
  Error too_large_;
  std::optional<Error> failure_;
};

}  // namespace vellora
