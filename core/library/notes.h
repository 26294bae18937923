#pragma once
// Notes on sessions: rows of the catalogue's `notes` table, mirrored per project in
// ".vellora/notes.json" with paths relative to the project folder, so that notes
// travel with the folder and come back into whichever catalogue finds it.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// One note of the catalogue.
struct Note {
  int64_t id = 0;
  std::string session_path;
  std::string body;
  std::optional<std::string> tag;
  std::string created_at;  // RFC 3339, UTC, "+00:00"

  bool operator==(const Note&) const = default;
};

// One entry of a project's notes file.
struct NoteEntry {
  std::string session;  // relative to the project folder, components joined with "/"
  std::string body;
  std::optional<std::string> tag;
  std::string created_at;

  bool operator==(const NoteEntry&) const = default;
};

// {"id","sessionPath","body","tag","createdAt"}, an absent tag as null.
nlohmann::ordered_json note_json(const Note& note);

// Adds a note stamped now; then mirrors the notes of the session's project, if
// any, into its notes file (a failure there is logged, not returned).
Note insert_note(Connection& db, std::string_view session_path, std::string_view body,
                 const std::optional<std::string>& tag);

// The notes of every given path, newest first; a path given twice counts twice.
std::vector<Note> notes_for_sessions(Connection& db, const std::vector<std::string>& paths);

// The newest `limit` notes of one session and its other versions, in one query: the notes of
// every catalogued session in `dir` whose base name equals `base` (ASCII case ignored), and
// of `own_path` itself; newest first (equal times, newest written first), each note once.
std::vector<Note> notes_for_versions(Connection& db, std::string_view dir, std::string_view base,
                                     std::string_view own_path, int64_t limit);

// The entries of the project's notes file; an empty list when it is missing or
// does not read.
std::vector<NoteEntry> read_notes_json(const std::filesystem::path& project_folder);

// Merges the catalogue's notes of the project's sessions into its notes file:
// every entry the file has stays, those it lacks are added, oldest first. Writes
// nothing when nothing is new. A file that exists but does not read is first kept
// aside as "notes.unreadable-<UTC stamp>.json" so its notes are not lost.
void write_notes_json(Connection& db, const std::filesystem::path& project_folder);

// Adds the file's notes that the catalogue lacks (same path, body and time);
// entries whose session path is absolute or climbs out with ".." are skipped.
// Returns how many were added.
uint64_t import_notes_json(Connection& db, const std::filesystem::path& project_folder);

}  // namespace vellora
