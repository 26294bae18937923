/*
 * Finds a client name in the text of a folder path by trying three rules in turn: the component
 * after a container word, the first component below a library root, then a walk upwards over at
 * most two components. The first rule that yields a name ends the search, and an empty string
 * means none did. The constructor splits the home folder once and guess only reads that state, so
 * one ClientGuesser serves many paths. The free functions build a guesser for each call.
 */
#include "core/organize/client_guess.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Compared with whole lower-cased components, so entries must be lower-case. The leftmost match
// wins: "/data/Clients/Acme/Jobs/Mix" gives "Acme".
constexpr std::array<std::string_view, 4> kClientContainers = {"jobs", "clients", "artists", "customers"};

// A folder is generic when its whole trimmed, lower-cased name equals an entry, so "Music" is
// generic but "Music Box" isn't by this list. The array's size must grow with the list.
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

// Matched word by word, unlike the folder list: one such word makes the whole name generic, so
// "Smith Demos" is passed over. An entry with a space in it could never match.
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
    // A trailing slash makes the path iterator yield an empty last part. Dropping it gives
    // "/home/ann/" and "/home/ann" equal component lists, which the comparisons in guess rely on.
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

// True when `path` is absolute and already lexically normal: no empty, "." or ".." component
// and no trailing separator. Its components are then those of its normal form.
bool plainly_normal(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (size_t start = 1;;) {
    size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool generic_name(const std::string& name, const std::optional<std::string>& home_name) {
  std::string test = to_lower(trim(name));
  // The size is in bytes: a single ASCII letter or an empty name is generic, while a single
  // accented letter takes two bytes and goes on to the other tests.
  if (test.size() <= 1) return true;
  if (home_name && ascii_equal_ignoring_case(name, *home_name)) return true;
  if (listed(kGenericFolders, test)) return true;
  std::string word;
  auto word_is_generic = [&] {
    // Two separators in a row, as in "Smith & Jones", leave an empty word. Without this test
    // all_of would be true for it and the name would count as generic.
    if (word.empty()) return false;
    if (listed(kGenericWords, word)) return true;
    // A word of digits alone is generic too, so "Smith 2024" is rejected, but "Studio54" is one
    // mixed word and passes.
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
  // The last word has no separator after it, so the loop hasn't judged it yet.
  return word_is_generic();
}

}  // namespace

ClientGuesser::ClientGuesser(std::optional<std::string> home) : home_(std::move(home)) {
  if (!home_) return;
  home_parts_ = components(*home_);
  fs::path last = normalize_path_lexically(fs::path(*home_)).filename();
  if (!last.empty() && last != "." && last != "..") home_name_ = last.string();
}

std::string ClientGuesser::guess(std::string_view path, const std::optional<RootRef>& root,
                                 bool from_parent) const {
  std::vector<std::string> parts = components(path);
  // Stops before the last component, since a container with nothing after it names no client.
  // Adding to i rather than subtracting from the size keeps an empty list from wrapping round. The
  // name found is returned without the generic test.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (listed(kClientContainers, to_lower(parts[i]))) return parts[i + 1];
  }

  fs::path folder{std::string(path)};
  if (root && root->kind == "library" && lies_inside(folder, root->path)) {
    std::vector<std::string> root_parts = components(root->path);
    // The folder must lie at least two levels below the root. With root "/lib", "/lib/Acme/Song"
    // has four parts against two and gives parts[2], "Acme"; "/lib/Song" has three and falls
    // through to the walk.
    if (parts.size() >= root_parts.size() + 2) return parts[root_parts.size()];
  }

  // The folder's lexically normal components, walked up by dropping the last one; compared
  // with the home folder and the root component by component.
  std::vector<std::string> at =
      plainly_normal(path) ? std::move(parts) : components(normalize_path_lexically(folder).native());
  // Counts the leading "/" so that the walk stops before taking it for a name; a relative path may
  // be used up entirely.
  size_t root_count = !at.empty() && at.front() == "/" ? 1 : 0;
  std::vector<std::string> root_parts;
  if (root) root_parts = components(root->path);
  if (from_parent) {
    if (at.size() <= root_count) return "";
    at.pop_back();
  }
  // Home and root are tested before the name, so neither they nor anything above them is offered.
  // With home "/home/ann", "/home/ann/Smith/Demos" skips "Demos" and gives "Smith", while
  // "/home/ann/Demos" reaches home and gives nothing.
  for (int examined = 0; examined < 2; ++examined) {
    if (home_ && at == home_parts_) return "";
    if (root && at == root_parts) return "";
    if (at.size() <= root_count) return "";
    const std::string& last = at.back();
    std::string name = (last == "." || last == "..") ? std::string() : last;
    if (!generic_name(name, home_name_)) return name;
    at.pop_back();
  }
  return "";
}

std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent,
                         const std::optional<std::string>& home) {
  return ClientGuesser(home).guess(path, root, from_parent);
}

std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent) {
  std::optional<std::string> home;
  // When the environment names no home folder, the guess still runs, without its home checks.
  if (auto folder = home_dir().home) home = folder->string();
  return guess_client(path, root, from_parent, home);
}

}  // namespace vellora
