#include "app/shell/file_drop.h"

#include <glib.h>

namespace vellora {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::string owned(text);
  gchar** uris = g_uri_list_extract_uris(owned.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    // Only file: URIs with no host name or "localhost" give a local name; the rest are not
    // files this machine can copy.
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(*uri, &host, nullptr);
    bool local = name != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0);
    if (local) paths.emplace_back(name);
    g_free(name);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

Json file_drag_payload(std::string_view kind, const std::vector<std::string>& paths) {
  Json payload;
  payload["kind"] = std::string(kind);
  payload["paths"] = paths;
  return payload;
}

}  // namespace vellora
