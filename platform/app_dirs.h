#pragma once
// Where the application keeps its data and finds its resources.

#include <filesystem>
#include <optional>

namespace vellora {

// The bundle identifier: names the data folder and keys the single-instance guard.
inline constexpr const char* kBundleId = "app.vellora.desktop";

// $XDG_DATA_HOME/app.vellora.desktop, or ~/.local/share/app.vellora.desktop when
// XDG_DATA_HOME is unset or not absolute. Throws std::runtime_error when there is no home folder.
std::filesystem::path application_data_dir();

// <exe dir>/../share/vellora when installed, else the build tree's share/ folder; none when
// the program's own path cannot be read.
std::optional<std::filesystem::path> application_resource_dir();

}  // namespace vellora
