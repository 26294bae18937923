#include "core/media/media_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/daw/daw.h"
#include "core/formats/rpp.h"
#include "core/library/scan.h"
#include "core/media/rpp_paths.h"
#include "core/parse/dispatch.h"
#include "core/parse/summary.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Large enough for every catalogued session.
constexpr uint32_t kAllSessions = 1000000;

std::string entry_key(const fs::path& session) {
  std::string key;
  for (const auto& part : session) {
    if (part.empty()) continue;
    if (!key.empty() && key != "/") key += '/';
    key += part.native();
  }
  return key;
}

std::optional<Daw> session_daw(const fs::path& session) {
  if (auto daw = daw_for_file(session)) return daw;
  return daw_for_bundle(session);
}

std::optional<std::vector<fs::path>> list_media(const fs::path& session) {
  std::optional<Daw> daw = session_daw(session);
  if (!daw || *daw == Daw::pro_tools) return std::nullopt;
  try {
    std::vector<fs::path> media;
    if (*daw == Daw::reaper) {
      std::string text = read_rpp_text(session);
      fs::path folder = session_folder(session.native());
      for (const auto& written : rpp_file_paths(text)) media.push_back(resolve_media_path(folder, written));
    } else {
      for (const auto& ref : parse_session_file(*daw, session.native()).media) media.emplace_back(ref.path);
    }
    return media;
  } catch (const std::exception&) {
    // A session that can't be read has no media list; its folder is then kept from moves.
    return std::nullopt;
  }
}

}  // namespace

uint64_t bundle_modified_secs(const fs::path& folder) {
  return static_cast<uint64_t>(std::max<int64_t>(0, newest_modified_secs(folder)));
}

const MediaIndexEntry* media_index_entry(const MediaIndex& index, const fs::path& session) {
  auto found = index.entries.find(entry_key(session));
  return found == index.entries.end() ? nullptr : &found->second;
}

MediaUsers scan_session_media(MediaIndex& index, const std::vector<fs::path>& sessions) {
  std::unordered_set<std::string> given;
  for (const auto& session : sessions) given.insert(entry_key(session));
  std::erase_if(index.entries, [&](const auto& entry) { return !given.contains(entry.first); });

  MediaUsers result;
  std::unordered_set<std::string> added;
  for (const auto& session : sessions) {
    std::string key = entry_key(session);
    struct stat st {};
    if (::stat(session.c_str(), &st) != 0) {
      index.entries.erase(key);
      continue;
    }
    bool bundle = S_ISDIR(st.st_mode);
    uint64_t stamp = bundle ? bundle_modified_secs(session) : file_modified_secs(session);
    uint64_t size = bundle ? 0 : static_cast<uint64_t>(st.st_size);
    auto found = index.entries.find(key);
    if (found == index.entries.end() || found->second.stamp != stamp || found->second.size != size) {
      found = index.entries.insert_or_assign(key, MediaIndexEntry{stamp, size, list_media(session)}).first;
    }

    std::string text = path_text(session);
    if (!added.insert(text).second) continue;
    const MediaIndexEntry& entry = found->second;
    if (!entry.media) {
      fs::path folder = bundle ? session : (session.has_parent_path() ? session.parent_path() : session);
      result.unreadable.push_back(path_key(folder));
      continue;
    }
    for (const auto& media : *entry.media) {
      std::vector<std::string>& users = result.users[path_key(media)];
      if (users.empty() || users.back() != text) users.push_back(text);
    }
  }
  std::sort(result.unreadable.begin(), result.unreadable.end());
  result.unreadable.erase(std::unique(result.unreadable.begin(), result.unreadable.end()),
                          result.unreadable.end());
  return result;
}

std::vector<fs::path> catalogued_session_paths(Connection& db) {
  // Every session in the order the empty session search gives them (newest first), reading
  // the path alone.
  std::vector<fs::path> paths;
  auto statement = db.cached("SELECT path FROM sessions ORDER BY modified DESC, rowid LIMIT ?1");
  statement->bind_all(static_cast<int64_t>(kAllSessions));
  while (statement->step()) paths.emplace_back(statement->column_text(0));
  return paths;
}

MediaUsers load_media_usage(Connection& db, std::mutex& lock, MediaIndex& index) {
  std::vector<fs::path> sessions = catalogued_session_paths(db);
  std::lock_guard guard(lock);
  return scan_session_media(index, sessions);
}

void media_index_pass(const fs::path& db_path, std::mutex& lock, MediaIndex& index) {
  try {
    Connection db = open_catalogue(db_path);
    (void)load_media_usage(db, lock, index);
  } catch (const std::exception&) {
    // The pass is silent: the commands that need the index fill it themselves.
  }
}

}  // namespace vellora
