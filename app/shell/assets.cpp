#include "app/shell/assets.h"

namespace vellora {

const Asset* find_asset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (size_t i = 0; i < generated::kAssetCount; ++i) {
    if (generated::kAssets[i].path == path) return &generated::kAssets[i];
  }
  return nullptr;
}

std::string_view content_security_policy() {
  // Everything from the app itself; images also from data and blob URLs; inline styles (the
  // views set style attributes). The pages served here are the built ones: the development
  // server serves its own pages and its websocket is never reached from these.
  return "default-src 'self'; script-src 'self'; connect-src 'self'; "
         "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace vellora
