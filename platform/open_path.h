#pragma once
// Handing a path to the desktop: open it with its default application, or show it in the
// file manager.

#include <stdexcept>
#include <string>

namespace vellora {

// An opening that nothing took: what() is the sentence for the user (the file's name and what
// to do), reason() the opener's own words, for the log.
class OpenFailed : public std::runtime_error {
 public:
  OpenFailed(const std::string& sentence, std::string reason)
      : std::runtime_error(sentence), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Starts the desktop's opener with `path` as a file:// URI, its one argument, in the launch
// environment, and waits briefly for its verdict. Throws std::runtime_error for a path that is
// not absolute or does not exist, and with the system's text when the opener cannot be started;
// OpenFailed when the opener ran and nothing took the path.
void open_with_default_app(const std::string& path);

// Asks the file manager to show `path` selected (the FileManager1 ShowItems call) when the
// session bus has one, else opens the folder that holds it as open_with_default_app does. Throws
// std::runtime_error for a path that is not absolute or does not exist, OpenFailed when nothing
// could show it.
void reveal_in_file_manager(const std::string& path);

}  // namespace vellora
