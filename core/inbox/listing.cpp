#include "core/inbox/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "core/base/text.h"
#include "core/catalog/inbox_table.h"
#include "core/daw/daw.h"
#include "core/library/roots.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Hz as kHz in the shortest decimal form: 44100 gives "44.1", 48000 gives "48".
std::string khz_text(uint32_t rate) {
  std::string text = std::to_string(rate / 1000);
  uint32_t fraction = rate % 1000;
  if (fraction == 0) return text;
  std::string digits = std::to_string(1000 + fraction).substr(1);
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_partial_download(std::string_view lower_name) {
  return ends_with(lower_name, ".crdownload") || ends_with(lower_name, ".part") ||
         ends_with(lower_name, ".download") || ends_with(lower_name, ".tmp");
}

// A filed file whose filed copy is gone (the filing was undone, or the copy was removed) is
// back in the inbox: its row would otherwise hide it until it changes, and an undo keeps the
// modification time.
bool filing_undone(const InboxStatus& row) {
  if (row.status != "filed" || !row.filed_to) return false;
  struct stat st {};
  return ::lstat(row.filed_to->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The name lower-cased as to_lower does it, without its set-up for the usual ASCII name.
std::string lower_name(const std::string& name) {
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return to_lower(name);
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// One read transaction around the listing's many look-ups, so the catalogue's lock is taken
// once rather than once per file. Nothing is written, so ending it can only release the lock.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& db) : db_(db), own_(!db.in_transaction()) {
    if (own_) db_.execute_batch("BEGIN");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    if (!own_) return;
    try {
      db_.execute_batch("COMMIT");
    } catch (const std::exception&) {
      // A read-only transaction that cannot commit is given up by closing the connection.
    }
  }

 private:
  Connection& db_;
  bool own_;
};

struct Walk {
  Connection& db;
  const InboxMatcher& matcher;
  // The first listed project of each id, for the warning.
  const std::unordered_map<std::string_view, const ProjectRow*>& by_id;
  int64_t cutoff;
  std::vector<InboxItem>& items;
  std::optional<fs::path> data_folder;

  void folder(const fs::path& dir, bool enter_subfolders) {
    // Vellora's own files (its lock, its catalogue) are never incoming files.
    if (within_data_folder(dir, data_folder)) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      const fs::path& path = it->path();
      if (path.filename().native().starts_with('.')) continue;
      std::error_code type_ec;
      fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        if (enter_subfolders) folder(path, false);
      } else if (fs::is_regular_file(status)) {
        file(path);
      }
    }
  }

  void file(const fs::path& path) {
    std::string name = path_text(path.filename());
    std::string lower = lower_name(name);
    if (lower.starts_with('.') || is_partial_download(lower)) return;
    std::string_view kind = file_kind(path);
    if (kind == "other" || daw_for_file(path)) return;
    struct stat st {};
    bool stated = ::lstat(path.c_str(), &st) == 0;
    int64_t modified = stated && st.st_mtim.tv_sec > 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0;
    if (modified < cutoff) return;

    std::string text = path_text(path);
    if (auto row = get_inbox_status(db, text); row && modified <= row->updated_at && !filing_undone(*row))
      return;

    InboxItem item;
    item.path = std::move(text);
    item.name = std::move(name);
    item.size = stated ? static_cast<uint64_t>(st.st_size) : 0;
    item.modified = modified;
    item.kind = std::string(kind);
    if (kind == "audio") item.audio = probe_audio_file(path);
    item.suggestion = matcher.suggest(path);
    if (item.audio && item.suggestion) {
      if (auto project = by_id.find(item.suggestion->project_id); project != by_id.end()) {
        item.warning = sample_rate_warning(item.audio->sample_rate, project->second->meta.sample_rate);
      }
    }
    items.push_back(std::move(item));
  }
};

}  // namespace

std::optional<std::string> sample_rate_warning(uint32_t file_rate, std::optional<uint32_t> project_rate) {
  if (!project_rate || *project_rate == file_rate) return std::nullopt;
  return khz_text(file_rate) + " kHz file; the project is " + khz_text(*project_rate) + " kHz";
}

std::vector<InboxItem> list_inbox_items(Connection& db, const std::vector<fs::path>& folders, int64_t now) {
  ReadTransaction snapshot(db);
  InboxMatcher matcher(list_projects_query(db));
  std::unordered_map<std::string_view, const ProjectRow*> by_id;
  for (const auto& project : matcher.projects()) by_id.try_emplace(project.meta.id, &project);
  std::vector<InboxItem> items;
  Walk walk{db, matcher, by_id, now - kInboxCutoffSeconds, items, default_location_places().data_folder};
  for (const auto& folder : folders) {
    fs::path named = folder.has_filename() ? folder : folder.parent_path();
    if (named.filename().native().starts_with('.')) continue;
    walk.folder(folder, true);
  }
  sort_inbox_items(items);
  return items;
}

void sort_inbox_items(std::vector<InboxItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const InboxItem& a, const InboxItem& b) {
    if (a.suggestion.has_value() != b.suggestion.has_value()) return a.suggestion.has_value();
    return a.modified > b.modified;
  });
}

nlohmann::ordered_json to_json(const InboxItem& item) {
  using J = nlohmann::ordered_json;
  J out = J::object();
  out["path"] = item.path;
  out["name"] = item.name;
  out["size"] = item.size;
  out["modified"] = item.modified;
  out["kind"] = item.kind;
  if (item.audio) {
    J audio = J::object();
    audio["sampleRate"] = item.audio->sample_rate;
    audio["channels"] = item.audio->channels;
    audio["bits"] = item.audio->bits;
    audio["duration"] = item.audio->duration ? J(*item.audio->duration) : J(nullptr);
    out["audio"] = std::move(audio);
  } else {
    out["audio"] = nullptr;
  }
  out["suggestion"] = item.suggestion ? to_json(*item.suggestion) : J(nullptr);
  out["warning"] = item.warning ? J(*item.warning) : J(nullptr);
  return out;
}

}  // namespace vellora
