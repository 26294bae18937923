#pragma once
// Where the application keeps its data and finds its resources.

#include <filesystem>
#include <optional>
#include <vector>

namespace vellora {

// The bundle identifier: names the data folder and keys the single-instance guard.
inline constexpr const char* kBundleId = "app.vellora.desktop";

// $XDG_DATA_HOME/app.vellora.desktop, or ~/.local/share/app.vellora.desktop when
// XDG_DATA_HOME is unset or not absolute. Throws std::runtime_error when there is no home folder
// or HOME is not a full path.
std::filesystem::path application_data_dir();

// <exe dir>/../share/vellora when installed, else the build tree's share/ folder; none when
// the program's own path cannot be read.
std::optional<std::filesystem::path> application_resource_dir();

// The user's downloads folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs) as xdg-user-dir reads it, else that variable of the environment
// when absolute, else ~/Downloads; none without a home folder. Nothing is checked on disk.
std::optional<std::filesystem::path> user_download_dir();

// The folders that list the installed applications: the "applications" folder of each of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share), then of $XDG_DATA_HOME (default
// ~/.local/share), Flatpak's exported entries (the user's and the system's), and /opt. Relative
// entries are left out, each folder comes once; nothing is checked on disk.
std::vector<std::filesystem::path> application_list_dirs();

// The user's own applications folder: $XDG_DATA_HOME/applications (default
// ~/.local/share/applications); none without a home folder.
std::optional<std::filesystem::path> user_applications_dir();

}  // namespace vellora
