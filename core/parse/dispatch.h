#pragma once
// The reader dispatch: one entry that reads any supported session file (or bundle
// folder) into a finished ParsedSession, picking the reader by DAW id.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/daw/daw.h"
#include "core/parse/summary.h"

namespace vellora {

// What a reader is handed by the dispatch.
struct SessionInput {
  // The session path exactly as the caller gave it (a file, or a bundle folder).
  std::string path;
  // The folder relative media paths resolve against (see `session_folder`).
  std::filesystem::path folder;
};

// A reader of one DAW's sessions. It throws `Error` (with the context the reader
// names, e.g. "opening " + path) when the session can't be read.
using SessionReader = ParsedSession (*)(const SessionInput& input);

// Whether the dispatch or the reader itself runs `finish_parsed_session`.
enum class Finishing { ByDispatch, ByReader };

// One row of the dispatch table, indexed by DAW id (0-12). A row without a reader
// answers "No project reader for <DAW name> yet".
struct ReaderEntry {
  // The row's DAW, for whoever reads the table; messages use the DAW table's name.
  const char* label;
  SessionReader read = nullptr;
  Finishing finishing = Finishing::ByDispatch;
};

// Reads the session at `path` for the DAW with id `daw_id` (0-12) and returns its
// finished summary; throws `Error` when it can't be read.
ParsedSession parse_session_file(std::size_t daw_id, const std::string& path);
inline ParsedSession parse_session_file(Daw daw, const std::string& path) {
  return parse_session_file(static_cast<std::size_t>(daw), path);
}

// The whole file in memory; on failure throws `Error(context + path)` with the
// system's reason as its cause. Readers that take bytes call it.
std::string read_session_bytes(const std::string& path, const std::string& context);

// Reads the file through a buffer of about `block` bytes and hands it to `take` in pieces
// that end right after a line feed (the last piece may not); a line longer than the buffer
// comes whole in a larger piece. The same checks and errors as `read_session_bytes`.
void read_session_lines(const std::string& path, const std::string& context,
                        const std::function<void(std::string_view)>& take, std::size_t block = 256 << 10);

}  // namespace vellora
