#include "core/base/path_key.h"

#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

fs::path normalize_path_lexically(const fs::path& path) {
  std::vector<fs::path> parts;
  bool absolute = false;
  for (const auto& part : path) {
    if (part == "/") {
      absolute = true;
    } else if (part.empty() || part == ".") {
      continue;
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (absolute) {
        // Above the root is the root.
      } else {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
  }
  fs::path out = absolute ? fs::path("/") : fs::path();
  for (auto& part : parts) out /= part;
  return out;
}

namespace {

// True when the path is spelled in its lexically normal form already: no empty, "." or ".."
// component and no trailing separator. Most paths are, and their key is then their text.
bool already_normal(std::string_view text) {
  if (text.empty() || text == "/") return true;
  if (text.back() == '/') return false;
  size_t start = text.front() == '/' ? 1 : 0;
  for (;;) {
    size_t end = text.find('/', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::string path_key(const fs::path& path) {
  if (already_normal(path.native())) return to_valid_utf8(path.native());
  return path_text(normalize_path_lexically(path));
}

std::string path_text_key(std::string_view text) {
  if (already_normal(text)) return to_valid_utf8(text);
  return path_text(normalize_path_lexically(fs::path(text)));
}

std::string path_text_key(std::string&& text) {
  if (already_normal(text) && is_valid_utf8(text)) return std::move(text);
  return path_text_key(std::string_view(text));
}

namespace {

// Components without the empty one that a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

size_t component_count(const fs::path& path) {
  size_t n = 0;
  for (const auto& part : path) n += part.empty() ? 0 : 1;
  return n;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& f : folder) {
    if (f.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != f) return false;
    ++p;
  }
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

const fs::path* deepest_folder_holding(const fs::path& path, const std::vector<fs::path>& folders) {
  const fs::path* best = nullptr;
  size_t best_depth = 0;
  for (const auto& folder : folders) {
    if (!lies_inside(path, folder)) continue;
    size_t depth = component_count(folder);
    if (!best || depth >= best_depth) {
      best = &folder;
      best_depth = depth;
    }
  }
  return best;
}

bool is_foreign_absolute_path(std::string_view text) {
  if (text.starts_with("\\\\")) return true;
  if (text.size() < 2 || text[1] != ':') return false;
  char letter = text[0];
  bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  return is_letter && (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

}  // namespace vellora
