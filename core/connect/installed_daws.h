#pragma once
// Which DAWs are installed, from the names of the applications the system lists.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The DAW keys whose applications appear in `folders` (the system's application folders), in
// the order of the installed-application table, each once. An entry counts by its file name and,
// for a desktop entry, by its "Name"; a sub-folder's first 40 entries are looked at too.
// Folders and entries that cannot be read are skipped.
std::vector<std::string> detect_installed_daws(const std::vector<std::filesystem::path>& folders);

// True when `a` comes before `b` with each run of digits compared as a number, so "ableton
// live 9" comes before "ableton live 12"; other bytes compare as they are.
bool version_name_less(std::string_view a, std::string_view b);

// The applications of the DAW `key` found as `detect_installed_daws` finds them, the newest
// version first by the name each is shown under; none for a key outside the table.
std::vector<std::filesystem::path> daw_applications(const std::vector<std::filesystem::path>& folders,
                                                    std::string_view key);

}  // namespace vellora
