// The freedesktop Trash through GIO: $XDG_DATA_HOME/Trash for the home volume, a volume's own
// .Trash-$uid elsewhere, each item with its .trashinfo.
#include "platform/trash.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>

namespace vellora {

void send_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!ok) {
    std::string text = error ? error->message : "the Trash refused it";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
}

}  // namespace vellora
