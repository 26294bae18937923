#include "core/library/notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/json_out.h"
#include "core/base/json_pull.h"
#include "core/base/log.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Largest notes file read; thousands of notes fit in a few megabytes.
constexpr uintmax_t kMaxNotesBytes = 64u << 20;

enum class FileState { missing, read, unreadable };

struct NotesFile {
  FileState state = FileState::missing;
  std::vector<NoteEntry> entries;
};

std::optional<std::string> read_tag(JsonPull& in) {
  if (in.take_null()) return std::nullopt;
  return in.read_string("tag");
}

// One entry: an object with "session", "body", "createdAt" and an optional "tag", or
// an array of exactly those four values in the order session, body, tag, createdAt.
NoteEntry read_entry(JsonPull& in) {
  NoteEntry entry;
  if (in.peek() == JsonPull::Kind::array) {
    in.begin_array();
    if (!in.next_element()) in.fail("invalid length 0, expected 4 elements");
    entry.session = in.read_string("session");
    if (!in.next_element()) in.fail("invalid length 1, expected 4 elements");
    entry.body = in.read_string("body");
    if (!in.next_element()) in.fail("invalid length 2, expected 4 elements");
    entry.tag = read_tag(in);
    if (!in.next_element()) in.fail("invalid length 3, expected 4 elements");
    entry.created_at = in.read_string("createdAt");
    if (in.next_element()) in.fail("trailing elements, expected 4 elements");
    return entry;
  }
  if (in.peek() != JsonPull::Kind::object) in.wrong_type("entry", "a note entry");
  bool session = false;
  bool body = false;
  bool tag = false;
  bool created = false;
  auto once = [&](bool& seen, const std::string& key) {
    if (seen) in.fail("duplicate field `" + key + "`");
    seen = true;
  };
  in.begin_object();
  std::string key;
  while (in.next_key(key)) {
    if (key == "session") {
      once(session, key);
      entry.session = in.read_string(key);
    } else if (key == "body") {
      once(body, key);
      entry.body = in.read_string(key);
    } else if (key == "tag") {
      once(tag, key);
      entry.tag = read_tag(in);
    } else if (key == "createdAt") {
      once(created, key);
      entry.created_at = in.read_string(key);
    } else {
      in.skip_value();
    }
  }
  if (!session || !body || !created) in.fail("missing field");
  return entry;
}

NotesFile read_notes_file(const fs::path& folder) {
  NotesFile out;
  fs::path file = notes_json_path(folder);
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || status.type() == fs::file_type::not_found) return out;
  out.state = FileState::unreadable;
  try {
    auto size = fs::file_size(file, ec);
    if (ec || size > kMaxNotesBytes) return out;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return out;
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    std::string text = buffer.str();
    JsonPull in(text);
    if (in.peek() != JsonPull::Kind::array) return out;
    std::vector<NoteEntry> entries;
    in.begin_array();
    while (in.next_element()) entries.push_back(read_entry(in));
    in.finish();
    out.entries = std::move(entries);
    out.state = FileState::read;
  } catch (const std::exception&) {
    // One bad entry discards the whole file.
  }
  return out;
}

std::string file_text(const std::vector<NoteEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    Json object = Json::object();
    object["session"] = entry.session;
    object["body"] = entry.body;
    if (entry.tag) object["tag"] = *entry.tag;
    object["createdAt"] = entry.created_at;
    list.push_back(std::move(object));
  }
  return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

Note note_from_row(const Statement& s) {
  return Note{s.column_int64(0), s.column_text(1), s.column_text(2), s.column_optional_text(3),
              s.column_text(4)};
}

// Moves an unreadable notes file to a dated name beside it, so the merge that
// follows cannot replace notes that lived only in that file.
void keep_aside(const fs::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside;
  std::error_code ec;
  for (int counter = 1;; ++counter) {
    std::string name =
        fmt::format("notes.unreadable-{}{}.json", stamp, counter == 1 ? "" : fmt::format("-{}", counter));
    aside = file.parent_path() / name;
    if (!fs::exists(fs::symlink_status(aside, ec))) break;
  }
  fs::rename(file, aside, ec);
  if (ec) {
    throw Error("notes.json could not be read and could not be kept aside, so it was left as it is",
                Error(ec.message()));
  }
  log_line("kept an unreadable notes file aside as " + path_text(aside));
}

// The entry's session as a path inside the project, or none when it is absolute
// or climbs out (a file from another machine must not lead elsewhere).
std::optional<fs::path> session_inside(const fs::path& folder, const std::string& session) {
  if (!session.empty() && session.front() == '/') return std::nullopt;
  if (session.find('\0') != std::string::npos) return std::nullopt;
  fs::path path = folder;
  size_t start = 0;
  while (start <= session.size()) {
    size_t slash = session.find('/', start);
    if (slash == std::string::npos) slash = session.size();
    std::string piece = session.substr(start, slash - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty()) path /= piece;
    start = slash + 1;
  }
  return path;
}

std::vector<std::string> path_parts(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& part : fs::path(text)) {
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

}  // namespace

Json note_json(const Note& note) {
  Json out = Json::object();
  out["id"] = note.id;
  out["sessionPath"] = note.session_path;
  out["body"] = note.body;
  out["tag"] = optional_json(note.tag);
  out["createdAt"] = note.created_at;
  return out;
}

Note insert_note(Connection& db, std::string_view given_path, std::string_view body,
                 const std::optional<std::string>& tag) {
  // "Proj A/../Other/s.rpp" is a session of Other: the note is filed, and looked up, by the
  // path its components name.
  fs::path given{std::string(given_path)};
  std::string session_path =
      given.is_absolute() ? normalize_path_lexically(given).native() : std::string(given_path);
  std::string created_at = rfc3339_now();
  db.execute("INSERT INTO notes(session_path, body, tag, created_at) VALUES (?1, ?2, ?3, ?4)", session_path,
             body, tag, created_at);
  Note note{db.last_insert_rowid(), session_path, std::string(body), tag, created_at};
  // Only an absolute path names a project; a relative one would be looked up from the
  // program's working folder, which is no place to write notes into.
  fs::path session{session_path};
  auto root = session.is_absolute() ? find_project_root(session) : std::nullopt;
  if (root) {
    try {
      write_notes_json(db, *root);
    } catch (const std::exception& e) {
      log_error("could not save notes in " + path_text(*root) + ": ", e);
    }
  }
  return note;
}

std::vector<Note> notes_for_sessions(Connection& db, const std::vector<std::string>& paths) {
  auto statement = db.prepare(
      "SELECT id, session_path, body, tag, created_at FROM notes WHERE session_path = ?1 ORDER BY created_at "
      "DESC");
  std::vector<Note> notes;
  for (const auto& path : paths) {
    statement.reset();
    statement.bind_all(path);
    while (statement.step()) notes.push_back(note_from_row(statement));
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Note& a, const Note& b) { return a.created_at > b.created_at; });
  return notes;
}

std::vector<Note> notes_for_versions(Connection& db, std::string_view dir, std::string_view base,
                                     std::string_view own_path, int64_t limit) {
  // A folder may hold hundreds of versions of one song: one statement, served by the
  // sessions' folder index and the notes' path index, instead of one per version.
  auto statement = db.cached(
      "SELECT id, session_path, body, tag, created_at FROM notes WHERE session_path IN "
      "(SELECT path FROM sessions WHERE dir = ?1 AND base_name = ?2 COLLATE NOCASE) OR session_path = ?3 "
      "ORDER BY created_at DESC, id DESC LIMIT ?4");
  statement->bind_all(dir, base, own_path, limit);
  std::vector<Note> notes;
  while (statement->step()) notes.push_back(note_from_row(*statement));
  return notes;
}

std::vector<NoteEntry> read_notes_json(const fs::path& project_folder) {
  return read_notes_file(project_folder).entries;
}

void write_notes_json(Connection& db, const fs::path& project_folder) {
  fs::path file = notes_json_path(project_folder);
  auto lock = lock_meta_file(file);
  NotesFile current = read_notes_file(project_folder);
  std::vector<NoteEntry> entries = std::move(current.entries);
  size_t before = entries.size();

  std::string prefix = folder_prefix(path_text(project_folder));
  std::string root = prefix.substr(0, prefix.size() - 1);
  std::string upper = root + "0";
  // Notes of the folder itself and of every path below it ("0" follows "/").
  auto statement = db.prepare(
      "SELECT id, session_path, body, tag, created_at FROM notes "
      "WHERE session_path = ?1 OR (session_path >= ?2 AND session_path < ?3)");
  statement.bind_all(root, prefix, upper);
  std::vector<std::string> folder_parts = path_parts(root);
  while (statement.step()) {
    Note note = note_from_row(statement);
    std::vector<std::string> parts = path_parts(note.session_path);
    if (parts.size() < folder_parts.size() ||
        !std::equal(folder_parts.begin(), folder_parts.end(), parts.begin())) {
      continue;
    }
    std::string relative;
    for (size_t i = folder_parts.size(); i < parts.size(); ++i) {
      if (!relative.empty()) relative += '/';
      relative += parts[i];
    }
    NoteEntry candidate{std::move(relative), std::move(note.body), std::move(note.tag),
                        std::move(note.created_at)};
    if (std::find(entries.begin(), entries.end(), candidate) == entries.end())
      entries.push_back(std::move(candidate));
  }

  if (entries.size() == before && current.state == FileState::read) return;
  if (entries.empty()) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const NoteEntry& a, const NoteEntry& b) { return a.created_at < b.created_at; });

  std::error_code ec;
  fs::create_directories(project_folder / kMetaFolderName, ec);
  if (ec) throw Error(ec.message());
  if (current.state == FileState::unreadable) keep_aside(file);
  write_file_atomically(file, file_text(entries));
}

uint64_t import_notes_json(Connection& db, const fs::path& project_folder) {
  auto find = db.prepare("SELECT id FROM notes WHERE session_path = ?1 AND body = ?2 AND created_at = ?3");
  auto insert = db.prepare("INSERT INTO notes(session_path, body, tag, created_at) VALUES (?1, ?2, ?3, ?4)");
  uint64_t added = 0;
  for (const auto& entry : read_notes_json(project_folder)) {
    auto path = session_inside(project_folder, entry.session);
    if (!path) continue;
    std::string session_path = path_text(*path);
    find.reset();
    find.bind_all(session_path, entry.body, entry.created_at);
    if (find.step()) continue;
    insert.reset();
    insert.bind_all(session_path, entry.body, entry.tag, entry.created_at);
    insert.run();
    ++added;
  }
  return added;
}

}  // namespace vellora
