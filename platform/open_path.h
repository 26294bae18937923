#pragma once
// Handing a path to the desktop: open it with its default application, or show it in the
// file manager.

#include <string>

namespace vellora {

// Starts the desktop's opener with `path` as a file:// URI, its one argument, and waits briefly
// for its verdict; throws std::runtime_error for a path that is not absolute or does not exist,
// with the system's text when the program cannot be started, and with the opener's reason when
// it fails ("no method available" where no application is set up for the file).
void open_with_default_app(const std::string& path);

// Asks the file manager to show `path` selected (the FileManager1 ShowItems call), falling
// back to opening the folder that holds it; throws like open_with_default_app for a path
// that is not absolute.
void reveal_in_file_manager(const std::string& path);

}  // namespace vellora
