#pragma once
// Starting installed applications: finding them among the desktop's application entries,
// launching one (optionally with a file), or a file alone with its default application. Every
// launch runs in an environment cleaned of the variables that would make the started program
// load another program's libraries or scripts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One application the desktop lists: its entry file and its untranslated name.
struct InstalledApplication {
  // The desktop file id: the entry's path below its "applications" folder, "/" turned to "-".
  std::string id;
  std::string name;
  std::filesystem::path entry;
};

// The launchable application entries ("*.desktop", also one folder down) in `folders`, given most
// important first: of two entries with one id only the first folder's counts, so the user's own
// entry replaces or hides the system's. Entries that are hidden, not applications, or whose
// program is not installed are left out; folders and entries that cannot be read are skipped.
std::vector<InstalledApplication> installed_applications(const std::vector<std::filesystem::path>& folders);

// The application folders of application_list_dirs, most important first: the user's own
// ($XDG_DATA_HOME/applications), then the others in their order.
std::vector<std::filesystem::path> application_search_folders();

// Of the applications whose name starts with one of `prefixes` (case-sensitive), the one to
// launch: the greatest name, with runs of digits compared as numbers (so "Live 12" beats
// "Live 9", "8.10" beats "8.9"); of equal names the first listed. None when no name matches.
std::optional<InstalledApplication> choose_application(const std::vector<InstalledApplication>& apps,
                                                       const std::vector<std::string_view>& prefixes);

// Three-way comparison of two texts with runs of ASCII digits compared by their value.
int compare_with_numbers(std::string_view a, std::string_view b);

// Starts the application of the desktop entry `entry`, with `file` (a full path) when given,
// and does not wait for it. Throws std::runtime_error with the system's message.
void launch_application(const std::filesystem::path& entry, const std::optional<std::string>& file);

// True for the variables a launched program must not inherit: PYTHON*, RESOLVE_*,
// LD_LIBRARY_PATH, LD_PRELOAD, LD_AUDIT and GIO_EXTRA_MODULES.
bool dropped_before_launch(std::string_view variable);

// The environment of every program Vellora starts (applications, the desktop's opener, helper
// scripts): this process's "NAME=value" entries without those dropped_before_launch names.
std::vector<std::string> launch_environment();

// launch_environment() as the null-terminated array that exec and spawn calls take; it points
// into the object, which must outlive the call.
class LaunchEnvironment {
 public:
  LaunchEnvironment();
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace vellora
