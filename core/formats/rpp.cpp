#include "core/formats/rpp.h"

#include <algorithm>
#include <cstring>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"

namespace vellora {

std::optional<std::string_view> RppLines::next() {
  if (done_) return std::nullopt;
  std::string_view line;
  const void* feed = std::memchr(rest_.data(), '\n', rest_.size());
  if (feed) {
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(feed) - rest_.data());
    line = rest_.substr(0, at);
    rest_.remove_prefix(at + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  done_ = true;
  // A text that ends with a line feed has no further, empty line.
  if (rest_.empty()) return std::nullopt;
  line = rest_;
  rest_ = {};
  return line;
}

std::size_t rpp_white_space_at(std::string_view t) {
  if (t.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2) return t.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (t.size() < 3) return 0;
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      unsigned char d = b(2);
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    }
    return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

std::string_view rpp_trim_start(std::string_view line) {
  while (!line.empty()) {
    unsigned char c = static_cast<unsigned char>(line.front());
    if (c > ' ' && c < 0x80) break;
    std::size_t n = rpp_white_space_at(line);
    if (n == 0) break;
    line.remove_prefix(n);
  }
  return line;
}

std::optional<std::string_view> RppTokens::next() {
  rest_ = rpp_trim_start(rest_);
  if (rest_.empty()) return std::nullopt;
  char first = rest_.front();
  if (first == '"' || first == '\'' || first == '`') {
    std::size_t close = rest_.find(first, 1);
    if (close == std::string_view::npos) {
      std::string_view token = rest_.substr(1);
      rest_ = {};
      return token;
    }
    std::string_view token = rest_.substr(1, close - 1);
    rest_.remove_prefix(close + 1);
    return token;
  }
  std::size_t i = 0;
  while (i < rest_.size()) {
    unsigned char c = static_cast<unsigned char>(rest_[i]);
    if (c > ' ' && c < 0x80) {
      ++i;
      continue;
    }
    if (rpp_white_space_at(rest_.substr(i)) != 0) break;
    ++i;
  }
  std::string_view token = rest_.substr(0, i);
  rest_.remove_prefix(i);
  return token;
}

std::vector<std::string_view> rpp_line_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  RppTokens walk(line);
  while (auto token = walk.next()) tokens.push_back(*token);
  return tokens;
}

std::vector<std::string> split_rpp_line(std::string_view line) {
  auto tokens = rpp_line_tokens(line);
  return {tokens.begin(), tokens.end()};
}

std::string quote_rpp_string(std::string_view raw) {
  if (raw.empty()) return "\"\"";
  // A line feed or carriage return would end the line and let a name write lines of its
  // own into the project; the other control characters have no place in a token either.
  std::string value(raw);
  for (char& c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  bool has_space = false;
  std::string_view view = value;
  for (std::size_t i = 0; i < view.size() && !has_space; ++i)
    has_space = rpp_white_space_at(view.substr(i)) != 0;
  char first = value.front();
  bool starts_quoted = first == '"' || first == '\'' || first == '`';
  if (!has_space && !starts_quoted) return value;
  for (char quote : {'"', '\'', '`'}) {
    if (value.find(quote) == std::string::npos) return quote + value + quote;
  }
  // No quote character is free: double quotes give way to apostrophes.
  std::replace(value.begin(), value.end(), '"', '\'');
  return "\"" + value + "\"";
}

namespace {

bool holds_every_quote(std::string_view text) {
  return text.find('"') != std::string_view::npos && text.find('\'') != std::string_view::npos &&
         text.find('`') != std::string_view::npos;
}

// The line rebuilt around a new path, or none when it stays as written.
std::optional<std::string> rebuilt_file_line(std::string_view line, const RppPathMapping& mapping) {
  std::size_t content_end = line.find_last_not_of("\r\n");
  content_end = content_end == std::string_view::npos ? 0 : content_end + 1;
  std::string_view content = line.substr(0, content_end);
  std::string_view body = rpp_trim_start(content);
  if (!body.starts_with("FILE ")) return std::nullopt;
  std::vector<std::string> tokens = split_rpp_line(body);
  if (tokens.size() < 2) return std::nullopt;
  std::optional<std::string> path = mapping(tokens[1]);
  if (!path) return std::nullopt;
  if (path->find_first_of("\r\n") != std::string::npos) {
    throw Error("The media path " + to_valid_utf8(*path) +
                " holds a line break, which a REAPER project line can't hold");
  }
  if (holds_every_quote(*path)) return std::nullopt;
  std::string out(content.substr(0, content.size() - body.size()));
  out += "FILE ";
  out += quote_rpp_string(*path);
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    out += ' ';
    out += quote_rpp_string(tokens[i]);
  }
  out += line.substr(content_end);
  return out;
}

}  // namespace

RppRewrite rewrite_rpp_file_lines(std::string_view text, const RppPathMapping& mapping) {
  RppRewrite result;
  result.text.reserve(text.size() + 256);
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    std::size_t length = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view line = text.substr(0, length);
    text.remove_prefix(length);
    if (auto rebuilt = rebuilt_file_line(line, mapping)) {
      result.text += *rebuilt;
      ++result.changed;
    } else {
      result.text += line;
    }
  }
  return result;
}

void each_rpp_file_path(std::string_view text, const std::function<void(std::string_view)>& visit) {
  // The lines that start with "FILE " after leading white space, as `RppLines` splits them, found
  // by searching for the word and checking what leads up to it on its line: most of a project's
  // lines never name a file.
  constexpr std::string_view kWord = "FILE ";
  std::size_t from = 0;  // always the start of a line
  while (from < text.size()) {
    std::size_t at = text.find(kWord, from);
    if (at == std::string_view::npos) break;
    std::size_t feed = text.substr(from, at - from).rfind('\n');
    std::size_t line_start = feed == std::string_view::npos ? from : from + feed + 1;
    std::size_t line_end = text.find('\n', at);
    bool fed = line_end != std::string_view::npos;
    if (!fed) line_end = text.size();
    if (rpp_trim_start(text.substr(line_start, at - line_start)).empty()) {
      std::string_view line = text.substr(at, line_end - at);
      // As `RppLines`: a carriage return goes with the line feed it precedes.
      if (fed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      RppTokens tokens(line);
      tokens.next();
      auto path = tokens.next();
      if (path && !path->empty()) visit(*path);
    }
    from = line_end + 1;
  }
}

std::vector<std::string> rpp_file_paths(std::string_view text) {
  std::vector<std::string> paths;
  each_rpp_file_path(text, [&](std::string_view path) { paths.emplace_back(path); });
  return paths;
}

std::filesystem::path resolve_media_path(const std::filesystem::path& session_folder, std::string_view text) {
  return std::filesystem::path(resolve_media_path_text(session_folder.native(), text));
}

std::string resolve_media_path_text(std::string_view session_folder, std::string_view text) {
  std::string out;
  append_resolved_media_path(out, session_folder, text);
  return out;
}

void append_resolved_media_path(std::string& out, std::string_view session_folder, std::string_view text) {
  // A project saved on Windows may name a drive or a share: that is where the file was
  // on that machine, not a place inside the session folder.
  if (is_foreign_absolute_path(text)) {
    out += text;
    return;
  }
  // A relative value without a drive's colon had Windows separators: they are made forward.
  bool rooted = !text.empty() && text.front() == '/';
  bool forward = !rooted && text.find(':') == std::string_view::npos;
  bool absolute = rooted || (forward && !text.empty() && text.front() == '\\');
  out.reserve(out.size() + session_folder.size() + 1 + text.size());
  // As `folder / value`: a separator goes between unless the folder is empty or ends in one.
  if (!absolute) {
    out += session_folder;
    if (!session_folder.empty() && session_folder.back() != '/') out += '/';
  }
  size_t at = out.size();
  out += text;
  if (forward) std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '\\', '/');
}

namespace {

// Component-wise equality: repeated separators, "." steps and a trailing separator
// make no difference; ".." steps and letter case do.
bool same_steps(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto significant = [](const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      const std::string& s = part.native();
      if (s.empty() || s == ".") continue;
      parts.push_back(s);
    }
    return parts;
  };
  if (a.native() == b.native()) return true;
  if (a.is_absolute() != b.is_absolute()) return false;
  return significant(a) == significant(b);
}

}  // namespace

void dedup_paths(std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> kept;
  kept.reserve(paths.size());
  for (auto& path : paths) {
    if (!kept.empty() && same_steps(kept.back(), path)) continue;
    kept.push_back(std::move(path));
  }
  paths = std::move(kept);
}

}  // namespace vellora
