#pragma once
// The front end's built pages, scripts, styles and fonts, embedded into the program.

#include <cstddef>
#include <string_view>

namespace vellora {

// One embedded file: its path inside the front end's build ("index.html",
// "assets/index-3f2a.js"), its MIME type, its bytes, and the same bytes compressed at build
// time with gzip and with brotli (empty where compressing would not make them smaller).
struct Asset {
  std::string_view path;
  std::string_view mime;
  std::string_view bytes;
  std::string_view gzip;
  std::string_view br;
};

// The asset at `path` (a leading "/" is ignored; "" means "index.html"), or nullptr.
const Asset* find_asset(std::string_view path);

// The content-security policy both pages are served with.
std::string_view content_security_policy();

namespace generated {
extern const Asset kAssets[];
extern const size_t kAssetCount;
}  // namespace generated

}  // namespace vellora
