#pragma once
// Installing the Vellora control surface into Ableton Live's User Library: one Python file,
// "Remote Scripts/Vellora/__init__.py", with the Live bridge folder written into it.

#include <filesystem>
#include <string>
#include <string_view>

namespace vellora {

// The script's text, with "{{BRIDGE_DIR}}" inside a double-quoted Python string where the
// bridge folder goes.
std::string_view ableton_script_template();

// The text the installed check looks for.
inline constexpr std::string_view kAbletonScriptMarker = "Vellora bridge for Ableton Live";

// "Remote Scripts/Vellora/__init__.py" in the User Library.
std::filesystem::path ableton_script_path(const std::filesystem::path& user_library);

// True when the script file reads as UTF-8 text holding the marker.
bool ableton_script_installed(const std::filesystem::path& user_library);

// `path` written as the inside of a double-quoted Python string that reads back as the same
// path: backslash and double quote escaped, control characters as escapes, and bytes that are
// not UTF-8 as the lone surrogates Python's file-system encoding turns back into those bytes.
std::string python_string_body(const std::filesystem::path& path);

// Writes the script for `bridge_dir` into `user_library` (which must exist), makes the bridge
// folder's "commands" and "results", and drops Python's compiled copy of an older script.
// Returns the script's path; throws Error with the message for the user, first for a User
// Library that is or lies in a system folder or Vellora's data folder.
std::filesystem::path install_ableton_script_files(const std::filesystem::path& user_library,
                                                   const std::filesystem::path& bridge_dir);

}  // namespace vellora
