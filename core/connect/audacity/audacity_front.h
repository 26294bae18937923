#pragma once
// Which project Audacity has in front right now: the project files its processes hold open,
// told apart by the title of its front window. Read as an action runs, never from an earlier
// look, since Audacity may have switched projects a moment before.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellora::audacity {

// What the current user's Audacity processes hold open, from the process file system.
struct AudacityOpenFiles {
  // The running Audacity processes of this user.
  std::vector<pid_t> processes;
  // The saved projects (".aup3") open in them, each once.
  std::vector<std::filesystem::path> projects;
  // Whether a project never saved is open (Audacity keeps it in a temporary "….aup3unsaved").
  bool unsaved = false;
};

// Reads `proc_root` (the process file system; tests pass a folder of their own) for the
// processes named "audacity" that run as `uid`, and the project files they hold open.
AudacityOpenFiles audacity_open_files(const std::filesystem::path& proc_root, uid_t uid);

// Audacity's front window as the window system shows it: its title, and whether it is a
// dialog (one that may hold Audacity until it is closed).
struct AudacityWindow {
  std::string title;
  bool dialog = false;
};

// What Audacity has in front.
struct AudacityFront {
  enum class Kind {
    project,  // `path` is in front, for sure
    unsaved,  // a project never saved is in front
    unsure,   // the title fits none or several of the open projects (`candidates`)
    dialog,   // a dialog is in front (`title`)
    none,     // Audacity isn't running
  };
  Kind kind = Kind::none;
  std::filesystem::path path;
  std::vector<std::filesystem::path> candidates;
  std::string title;
};

// Matches the front window's title (none when the window system can't tell) against the open
// projects: a project is in front only when exactly one open project has that name; without a
// title, only when it is the one project open.
AudacityFront audacity_front(const AudacityOpenFiles& open, const std::optional<AudacityWindow>& window);

// Why an action can't go ahead with `front`, for the user; none when a project is in front.
// `saving` is true for a save or a version, which need a project saved before.
std::optional<std::string> audacity_front_refusal(const AudacityFront& front, bool saving);

}  // namespace vellora::audacity
