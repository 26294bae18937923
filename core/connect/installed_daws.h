#pragma once
// Which DAWs are installed, from the names of the applications the system lists.

#include <filesystem>
#include <string>
#include <vector>

namespace vellora {

// The DAW keys whose applications appear in `folders` (the system's application folders), in
// the order of the installed-application table, each once. An entry counts by its file name and,
// for a desktop entry, by its "Name"; a sub-folder's first 40 entries are looked at too.
// Folders and entries that cannot be read are skipped.
std::vector<std::string> detect_installed_daws(const std::vector<std::filesystem::path>& folders);

}  // namespace vellora
