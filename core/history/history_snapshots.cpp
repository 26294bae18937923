#include "core/history/history_snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include "core/base/fsutil.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/history/file_copy.h"
#include "core/library/watch_loop.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;
constexpr int64_t kKeepAllAge = 2 * kDay;
constexpr int64_t kDailyAge = 32 * kDay;
constexpr size_t kMaxSnapshots = 60;

std::string hex8(uint32_t value) {
  char out[9];
  std::snprintf(out, sizeof out, "%08x", value);
  return out;
}

bool is_hex8(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Names of a folder's entries; none when it cannot be listed.
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string name_after_marker(std::string_view file_name) {
  auto marker = file_name.find("__");
  if (marker == std::string_view::npos) return std::string(file_name);
  return std::string(file_name.substr(marker + 2));
}

// The two bytes-for-bytes equal, read in pieces so neither is held whole in memory.
bool same_bytes(const fs::path& a, const fs::path& b, uint64_t size) {
  int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  struct stat sb {};
  bool same = ::fstat(fb, &sb) == 0 && static_cast<uint64_t>(sb.st_size) == size;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  auto fill = [](int fd, std::vector<char>& buffer) -> ssize_t {
    size_t got = 0;
    while (got < buffer.size()) {
      ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  };
  while (same) {
    ssize_t na = fill(fa, ba);
    ssize_t nb = fill(fb, bb);
    if (na < 0 || nb < 0 || na != nb) {
      same = false;
      break;
    }
    if (na == 0) break;
    same = std::equal(ba.begin(), ba.begin() + na, bb.begin());
  }
  ::close(fa);
  ::close(fb);
  return same;
}

// A snapshot file and the entry it is listed as.
struct Snapshot {
  fs::path file;
  HistoryEntry entry;
};

// The folder's snapshots, newest first.
std::vector<Snapshot> read_snapshot_folder(const fs::path& folder) {
  std::vector<Snapshot> snapshots;
  for (const auto& name : entry_names(folder)) {
    // A copy cut short by a crash keeps its temporary name and is never offered.
    if (name.ends_with(kPartialSuffix)) continue;
    fs::path path = folder / name;
    struct stat followed {};
    if (::stat(path.c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) continue;
    HistoryEntry entry;
    entry.path = path_text(path);
    std::string text = to_valid_utf8(name);
    entry.name = name_after_marker(text);
    auto marker = text.find("__");
    int64_t at = 0;
    if (marker != std::string::npos && parse_snapshot_stamp(std::string_view(text).substr(0, marker), at)) {
      entry.at = at;
    } else {
      struct stat own {};
      entry.at = ::lstat(path.c_str(), &own) == 0 ? own.st_mtim.tv_sec : 0;
    }
    struct stat own {};
    entry.size = ::lstat(path.c_str(), &own) == 0 ? static_cast<uint64_t>(own.st_size) : 0;
    entry.source = kSnapshotSource;
    entry.restorable = true;
    snapshots.push_back({std::move(path), std::move(entry)});
  }
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.entry.at > b.entry.at; });
  return snapshots;
}

// The key the history folder's hash is taken over: the session's path relative to its
// project (the whole path outside one), each component lower-cased, joined with "/".
std::string history_key_text(const fs::path& session, const std::optional<fs::path>& project) {
  std::vector<std::string> parts = path_components_as_text(session);
  if (project) {
    std::vector<std::string> prefix = path_components_as_text(*project);
    if (prefix.size() <= parts.size() && std::equal(prefix.begin(), prefix.end(), parts.begin())) {
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
    }
  }
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '/';
    key += to_lower(parts[i]);
  }
  return key;
}

}  // namespace

nlohmann::ordered_json to_json(const HistoryEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = entry.path;
  out["at"] = entry.at;
  out["size"] = entry.size;
  out["name"] = entry.name;
  out["source"] = entry.source;
  out["restorable"] = entry.restorable;
  return out;
}

void sort_history(std::vector<HistoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.at > b.at; });
}

uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string snapshot_stamp(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm parts {};
  if (!::gmtime_r(&t, &parts)) return "19700101-000000";
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%d-%H%M%S", &parts);
  return out;
}

bool parse_snapshot_stamp(std::string_view text, int64_t& unix_seconds) {
  if (text.size() != 15 || text[8] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
  }
  auto number = [&](size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  struct tm parts {};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(4, 2) - 1;
  parts.tm_mday = number(6, 2);
  parts.tm_hour = number(9, 2);
  parts.tm_min = number(11, 2);
  parts.tm_sec = number(13, 2);
  struct tm asked = parts;
  time_t t = ::timegm(&parts);
  // timegm carries 30 February into March; a stamp must name a real time as written.
  if (parts.tm_year != asked.tm_year || parts.tm_mon != asked.tm_mon || parts.tm_mday != asked.tm_mday ||
      parts.tm_hour != asked.tm_hour || parts.tm_min != asked.tm_min || parts.tm_sec != asked.tm_sec) {
    return false;
  }
  unix_seconds = static_cast<int64_t>(t);
  return true;
}

fs::path history_folder(const fs::path& session, const fs::path& fallback) {
  std::optional<fs::path> project = find_project_root(session);
  fs::path root = project ? *project / kMetaFolderName / "history" : fallback;
  std::string base = sanitize_file_name(split_version_suffix(path_text(session.stem())).base);
  std::string key = history_key_text(session, project);
  fs::path folder = root / (base + "-h" + hex8(static_cast<uint32_t>(fnv1a_64(key))));
  if (exists_no_follow(folder)) return folder;

  // Earlier builds named the folder by a hash of the whole path.
  std::string whole = to_lower(path_text(session));
  whole += '\xff';
  fs::path older = root / (base + "-" + hex8(static_cast<uint32_t>(siphash13_zero_keys(whole))));
  struct stat info {};
  if (::stat(older.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    (void)::rename(older.c_str(), folder.c_str());  // a rename that loses a race is ignored
    return folder;
  }

  // Otherwise a folder of the older pattern that holds a snapshot of this file name, when
  // there is exactly one.
  std::string file_name = path_text(session.filename());
  std::vector<std::string> candidates;
  for (const auto& name : entry_names(root)) {
    if (name.size() != base.size() + 9 || !name.starts_with(base) || name[base.size()] != '-') continue;
    if (!is_hex8(std::string_view(name).substr(base.size() + 1))) continue;
    bool holds = false;
    for (const auto& inner : entry_names(root / name)) {
      auto marker = inner.find("__");
      if (marker != std::string::npos && to_valid_utf8(inner.substr(marker + 2)) == file_name) {
        holds = true;
        break;
      }
    }
    if (holds) candidates.push_back(name);
  }
  if (candidates.size() == 1) (void)::rename((root / candidates.front()).c_str(), folder.c_str());
  return folder;
}

std::vector<HistoryEntry> list_history_snapshots(const fs::path& session, const fs::path& fallback) {
  std::vector<HistoryEntry> entries;
  for (auto& snapshot : read_snapshot_folder(history_folder(session, fallback))) {
    entries.push_back(std::move(snapshot.entry));
  }
  return entries;
}

void prune_history_snapshots(const fs::path& folder, int64_t now) {
  std::set<std::pair<bool, int64_t>> buckets;  // (is a week, index)
  size_t kept = 0;
  for (const auto& [file, entry] : read_snapshot_folder(folder)) {
    int64_t age = now - entry.at;
    bool drop = false;
    if (age >= kKeepAllAge) {
      bool week = age >= kDailyAge;
      int64_t span = week ? kWeek : kDay;
      // Floor division: times before 1970 fall into the bucket below, not towards zero.
      int64_t index = entry.at / span - ((entry.at % span) < 0 ? 1 : 0);
      drop = !buckets.insert({week, index}).second;
    }
    if (!drop) {
      if (kept < kMaxSnapshots) {
        ++kept;
        continue;
      }
    }
    (void)::unlink(file.c_str());  // a failed delete is tried again after the next save
  }
}

void take_history_snapshot(const fs::path& session, const fs::path& fallback, int64_t now) {
  if (!daw_for_file(session)) return;
  struct stat info {};
  if (::stat(session.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size < 1 || size > kMaxSnapshotBytes) return;

  fs::path folder = history_folder(session, fallback);
  std::vector<Snapshot> snapshots = read_snapshot_folder(folder);
  if (!snapshots.empty() && snapshots.front().entry.size == size &&
      same_bytes(session, snapshots.front().file, size)) {
    return;
  }

  // Made below the project (or the fallback's parent) without following links: a link planted
  // at ".vellora/history" would otherwise get the copy and have its own files pruned.
  std::optional<fs::path> project = find_project_root(session);
  fs::path base = project ? *project : fallback.parent_path();
  try {
    make_folder_below(base, folder.lexically_relative(base));
  } catch (const std::exception& e) {
    log_error("taking a snapshot of " + path_text(session) + ": ", e);
    return;
  }
  std::string name = snapshot_stamp(info.st_mtim.tv_sec) + "__" + path_text(session.filename());
  try {
    copy_file_replacing(session, folder / name);
  } catch (const std::exception&) {
    return;  // taking a snapshot never reports; the session file is untouched
  }
  prune_history_snapshots(folder, now);
}

}  // namespace vellora
