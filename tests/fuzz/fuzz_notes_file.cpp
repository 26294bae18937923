// Fuzzes the reader of a project's notes file (".vellora/notes.json"), which travels with
// project folders from other machines: any bytes read as a list of entries or as nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/library/notes.h"
#include "core/records/folder_meta.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One project folder for the whole run, in memory where /dev/shm exists.
  static const vellora::fuzz::ScratchFolder project(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp",
                                                    "vellora-fuzz-notes-");
  const std::filesystem::path& folder = project.path();
  static const bool made = std::filesystem::create_directories(folder / vellora::kMetaFolderName);
  (void)made;
  {
    std::ofstream out(vellora::notes_json_path(folder), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const auto& entry : vellora::read_notes_json(folder)) {
    if (entry.created_at.empty() && entry.session.empty() && entry.body.empty()) continue;
  }
  return 0;
}
