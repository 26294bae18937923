#pragma once
// XML read piece by piece from a source of bytes (a file being decompressed, say), so a large
// document is never held whole: only the markup being read and what the reader keeps of it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/formats/xml.h"

namespace vellora {

// How long one piece of markup (a tag with its attributes, a comment) may be before the
// document is refused; text between tags streams and has no such bound.
inline constexpr std::size_t kMaxXmlMarkupBytes = std::size_t{16} << 20;

// Gives the events of a document read from `source`, which fills a buffer and returns how
// many bytes it wrote (0 at the end of the document) and throws on a failure of its own.
class XmlStreamReader {
 public:
  // An event's name lasts until the next event only.
  static constexpr bool kStableNames = false;
  using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;
  explicit XmlStreamReader(Source source, std::size_t max_markup = kMaxXmlMarkupBytes);

  // The next event; its views stay valid until the following call. Throws Error as the
  // tokenizer does, naming the line in the whole document.
  XmlEvent next();
  // The line of the event returned last, for messages.
  std::size_t event_line() const;

 private:
  void read_more();

  Source source_;
  std::size_t max_markup_;
  std::string buffer_;
  std::size_t begin_ = 0;                  // the next event starts here in the buffer
  std::size_t lines_consumed_ = 0;         // line breaks before `begin_` in the whole document
  std::optional<XmlTokenizer> tokenizer_;  // over the buffer from `begin_`, until it's refilled
  bool at_start_ = true;
  bool ended_ = false;
};

// Walks a streamed document as walk_xml walks one in memory: `start(tag, stack)` for every start
// and empty-element tag, `end(name, stack)` for every end tag. The names on the stack are kept
// by the walk, so they outlive the piece of the document they came from.
template <typename Handler>
void walk_xml_stream(XmlStreamReader& reader, Handler& handler) {
  xml_detail::walk_events(reader, handler);
}

}  // namespace vellora
