#pragma once
// Handing a path to the desktop: open it with its default application, or show it in the
// file manager. Neither waits for the program it starts nor checks that the path exists.

#include <string>

namespace vellora {

// Starts the desktop's opener with `path` as a file:// URI, its one argument; throws
// std::runtime_error for a path that is not absolute, or with the system's text when the
// program cannot be started.
void open_with_default_app(const std::string& path);

// Asks the file manager to show `path` selected (the FileManager1 ShowItems call), falling
// back to opening the folder that holds it; throws like open_with_default_app for a path
// that is not absolute.
void reveal_in_file_manager(const std::string& path);

}  // namespace vellora
