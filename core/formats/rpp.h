#pragma once
// REAPER project text: the line tokenizer and the helpers that find, resolve and
// de-duplicate the media paths written on "FILE " lines.
//
// An RPP text is one statement per line: a keyword and its values, with blocks opened
// by "<NAME" lines and closed by ">" lines. Values may be quoted with ", ' or `; there
// are no escape sequences.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Splits an RPP text into lines at each line feed, dropping a carriage return right
// before it; a final line without a line feed counts.
class RppLines {
 public:
  explicit RppLines(std::string_view text) : rest_(text) {}
  // The next line (without its line ending), or none when the text is used up.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Walks the tokens of one line without copying them.
class RppTokens {
 public:
  explicit RppTokens(std::string_view line) : rest_(line) {}
  // The next token (without its enclosing quotes), or none at the end of the line.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
};

// The byte length of the Unicode white-space character at the start of `text`, or 0.
std::size_t rpp_white_space_at(std::string_view text);

// `line` without its leading Unicode white space.
std::string_view rpp_trim_start(std::string_view line);

// The tokens of one line, as written, without their enclosing quotes, as views into `line`.
std::vector<std::string_view> rpp_line_tokens(std::string_view line);

// The tokens of one line, as written, without their enclosing quotes.
std::vector<std::string> split_rpp_line(std::string_view line);

// A value as one token of a REAPER project line: bare when it is not empty, holds no
// white space and doesn't begin with a quote character; else wrapped in the first of ",
// ' and ` that it doesn't hold (with all three in it, its " become '). Nothing inside is
// escaped: the format has no escapes. Control characters (line feeds and carriage returns
// among them) become blanks first, so a value always stays one token of one line.
std::string quote_rpp_string(std::string_view value);

// The new path for a FILE path as written, or none to keep the line as it is.
using RppPathMapping = std::function<std::optional<std::string>(std::string_view written)>;

// A project text with some FILE lines rebuilt, and how many were.
struct RppRewrite {
  std::string text;
  std::size_t changed = 0;
};

// Rebuilds every "FILE " line whose path the mapping changes: its indent and line ending stay,
// the tokens are joined by single blanks and re-quoted with `quote_rpp_string`. Every other
// byte is kept. A line is kept as it is when it has no path token or when the new path holds
// all three quote characters (no quoting could hold it). Throws Error when a new path holds a
// carriage return or line feed: written out, it would add lines to the project.
RppRewrite rewrite_rpp_file_lines(std::string_view text, const RppPathMapping& mapping);

// Every FILE path of the text, in text order, repeats included.
std::vector<std::string> rpp_file_paths(std::string_view text);
// Calls `visit` with each path `rpp_file_paths` gives, in the same order, without a copy.
void each_rpp_file_path(std::string_view text, const std::function<void(std::string_view)>& visit);

// The path a FILE value stands for: relative Windows-style values ("Audio\kick.wav")
// get forward slashes, and relative values are joined onto the session folder. A
// Windows drive or share path ("D:\Audio\x.wav") is returned as written: it names no
// file here (see `is_foreign_absolute_path`).
std::filesystem::path resolve_media_path(const std::filesystem::path& session_folder, std::string_view text);
// The same as text, joined as `std::filesystem::path` joins: no path object is built.
std::string resolve_media_path_text(std::string_view session_folder, std::string_view text);
// The same appended to `out`.
void append_resolved_media_path(std::string& out, std::string_view session_folder, std::string_view text);

// Removes every path equal (component by component) to the one kept just before it.
void dedup_paths(std::vector<std::filesystem::path>& paths);

}  // namespace vellora
