#include "core/organize/client_guess.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kClientContainers = {"jobs", "clients", "artists", "customers"};

constexpr std::array<std::string_view, 56> kGenericFolders = {
    "users",      "home",         "desktop",
    "documents",  "downloads",    "music",
    "movies",     "videos",       "pictures",
    "public",     "library",      "audio",
    "work",       "studio",       "files",
    "stuff",      "misc",         "other",
    "old",        "new",          "temp",
    "tmp",        "inbox",        "volumes",
    "mnt",        "media",        "reaper",
    "ableton",    "logic",        "garageband",
    "fl studio",  "image-line",   "bitwig studio",
    "studio one", "presonus",     "cubase",
    "nuendo",     "steinberg",    "pro tools",
    "avid",       "audacity",     "ardour",
    "mixbus",     "resolve",      "davinci resolve",
    "adobe",      "audition",     "user library",
    "dropbox",    "google drive", "my drive",
    "onedrive",   "icloud drive", "mobile documents",
    "wetransfer", "external"};

constexpr std::array<std::string_view, 23> kGenericWords = {
    "disk",    "media",    "ideas",    "beats",    "demos",    "mixes",     "drive",     "backup",
    "folder",  "project",  "session",  "backups",  "archive",  "bounces",   "renders",   "exports",
    "samples", "projects", "sessions", "archives", "untitled", "templates", "recordings"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The path's components as written: "/" for the root, "." and ".." kept.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (const auto& part : fs::path(std::string(path))) {
    std::string text = part.string();
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

bool generic_name(const std::string& name, const std::optional<std::string>& home_name) {
  std::string test = to_lower(trim(name));
  if (test.size() <= 1) return true;
  if (home_name && ascii_equal_ignoring_case(name, *home_name)) return true;
  if (listed(kGenericFolders, test)) return true;
  std::string word;
  auto word_is_generic = [&] {
    if (word.empty()) return false;
    if (listed(kGenericWords, word)) return true;
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (char32_t c : utf8_decode(test)) {
    if (is_alphanumeric(c)) {
      utf8_append(word, c);
      continue;
    }
    if (word_is_generic()) return true;
    word.clear();
  }
  return word_is_generic();
}

}  // namespace

std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent,
                         const std::optional<std::string>& home) {
  std::vector<std::string> parts = components(path);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (listed(kClientContainers, to_lower(parts[i]))) return parts[i + 1];
  }

  fs::path folder{std::string(path)};
  if (root && root->kind == "library" && lies_inside(folder, root->path)) {
    std::vector<std::string> root_parts = components(root->path);
    if (parts.size() >= root_parts.size() + 2) return parts[root_parts.size()];
  }

  std::optional<std::string> home_name;
  if (home) {
    fs::path home_path(*home);
    fs::path last = normalize_path_lexically(home_path).filename();
    if (!last.empty() && last != "." && last != "..") home_name = last.string();
  }
  fs::path at = normalize_path_lexically(folder);
  if (from_parent) {
    if (!at.has_relative_path()) return "";
    at = at.parent_path();
  }
  for (int examined = 0; examined < 2; ++examined) {
    if (home && same_components(at, *home)) return "";
    if (root && same_components(at, root->path)) return "";
    if (!at.has_relative_path() || at.parent_path() == at) return "";
    fs::path last = at.filename();
    std::string name = (last.empty() || last == "." || last == "..") ? std::string() : last.string();
    if (!generic_name(name, home_name)) return name;
    at = at.parent_path();
  }
  return "";
}

std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent) {
  std::optional<std::string> home;
  if (auto folder = home_dir().home) home = folder->string();
  return guess_client(path, root, from_parent, home);
}

}  // namespace vellora
