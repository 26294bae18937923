// Fuzzes the DAWproject reader: the input becomes the project.xml of an archive that also
// holds one audio entry, which the reader may extract into a scratch folder. Input that starts
// like a zip archive is the whole archive instead, so its entries (declared sizes, methods,
// damaged streams) reach the extraction too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert_fuzz_util.h"
#include "core/formats/zip_writer.h"
#include "scratch_folder.h"

namespace {

const std::filesystem::path& scratch() {
  static const vellora::fuzz::ScratchFolder folder(std::filesystem::temp_directory_path(), "vellora-fuzz-");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::path archive = scratch() / "in.dawproject";
  try {
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) {
      std::ofstream(archive, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    } else {
      // Stored, not deflated: a deflate stream per run would cost more than the read.
      vellora::ZipEntryOptions stored;
      stored.compress = false;
      vellora::ZipWriter zip(archive);
      zip.add("project.xml", std::string(reinterpret_cast<const char*>(data), size), stored);
      zip.add("audio/a.wav", "RIFF", stored);
      zip.finish();
    }
    std::filesystem::remove_all(scratch() / "Media");
    vellora::fuzz::write_both(vellora::read_dawproject(archive, scratch() / "Media"));
  } catch (const vellora::Error&) {
  }
  return 0;
}
