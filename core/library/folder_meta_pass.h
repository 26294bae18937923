#pragma once
// The one-time pass that labels every project folder for the file manager (tags and
// comment), run once in the life of a catalogue.

#include <filesystem>

namespace vellora {

// Labels every catalogued project folder unless the setting "folderMeta.v1" says it
// was done, then stores "folderMeta.v1" = "1". Silent: every failure is passed over.
void run_folder_meta_pass(const std::filesystem::path& db_path);

}  // namespace vellora
