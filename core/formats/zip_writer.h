#pragma once
// Writing a zip archive: entries from memory or streamed from files, each with its own
// method, modification time and Unix mode. Entries too large for the classic format are
// written in the large-file (ZIP64) form.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vellora {

struct ZipEntryOptions {
  bool compress = true;    // deflate, else stored
  uint32_t level = 0;      // deflate level 1..9; 0 leaves the library's default
  uint16_t dos_date = 33;  // 1980-01-01
  uint16_t dos_time = 0;   // 00:00:00
  uint32_t unix_mode = 0100644;
};

class ZipWriter {
 public:
  // Starts an archive that `finish` writes to `path`, replacing any file there. Fails
  // with "creating <path>" over the archive library's reason.
  explicit ZipWriter(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds an entry holding `content`.
  void add(const std::string& name, std::string content, const ZipEntryOptions& options = {});
  // Adds an entry whose bytes are read from `file` when the archive is finished.
  void add_file(const std::string& name, const std::filesystem::path& file,
                const ZipEntryOptions& options = {});
  // Writes the archive; a file that can't be read then fails it ("writing <path>").
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellora
