#pragma once
// Files dropped on a window arrive from GTK as a text/uri-list; WebKit does not show their
// paths to the page, so the shell reads them here and hands them on as an event.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command.h"

namespace vellora {

// The local paths of a text/uri-list, in order: comment lines and URIs that are not local
// files (web addresses, remote locations) are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// The "file-drag" payload: {kind, paths}, kind being "enter", "leave" or "drop".
Json file_drag_payload(std::string_view kind, const std::vector<std::string>& paths = {});

}  // namespace vellora
