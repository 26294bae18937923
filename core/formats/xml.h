#pragma once
// A streaming XML tokenizer for session documents held in memory: it yields tags
// without building a tree, checks that end tags match, and leaves attribute values
// undecoded until a reader asks for one.
//
// Text, CDATA, comments, declarations, processing instructions and doctypes are
// passed over. A UTF-8 byte-order mark is skipped. Errors (an unclosed tag or
// comment, a mismatched end tag, a document that ends with elements still open,
// nesting deeper than `kMaxXmlDepth`) throw `Error` naming the line.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vellora {

// How deep elements may nest before a document is refused.
inline constexpr std::size_t kMaxXmlDepth = 1024;

// How often `wanted` occurs in the `size` bytes at `text`. Tallied in runs short enough for a
// byte-wide count, which the compiler turns into wide compares: several times std::count's
// speed, and every byte of a large document passes through here.
std::size_t count_byte(const char* text, std::size_t size, char wanted);

// What the tokenizer found next.
enum class XmlEventKind { Start, Empty, End, Text, Other, Eof };

// One event: a tag's name and its raw attribute text, or a span of text.
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  std::string_view name;
  // For Start and Empty: everything between the name and the closing ">" or "/>".
  std::string_view attributes;
};

// A start or empty-element tag, as element rules see it.
struct XmlTag {
  std::string_view name;
  std::string_view attributes;
};

// Where a piece of a document handed to the tokenizer lies in the whole.
struct XmlWindow {
  // The piece starts the document (a byte-order mark may stand first).
  bool at_start = true;
  // More of the document follows the piece: markup cut off at its end is not an error.
  bool more_coming = false;
  // Lines of the document before the piece, for messages.
  std::size_t lines_before = 0;
};

// Splits a document into events, one at a time.
class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view document);
  XmlTokenizer(std::string_view piece, const XmlWindow& window);
  // The next event; throws `Error` on a syntax error. With more coming, an event cut off at
  // the end of the piece gives Eof with needs_more() true and consumes nothing.
  XmlEvent next();
  // The 1-based line of a byte offset, for messages.
  std::size_t line_at(std::size_t offset) const;
  // Where the event returned last began.
  std::size_t event_offset() const { return event_start_; }
  // Where the next event begins.
  std::size_t position() const { return pos_; }
  // The last event was cut off by the end of the piece.
  bool needs_more() const { return needs_more_; }

 private:
  std::string_view doc_;
  std::size_t pos_ = 0;
  std::size_t event_start_ = 0;
  bool more_coming_ = false;
  bool needs_more_ = false;
  std::size_t lines_before_ = 0;

  // With more coming: the event is cut off; otherwise the error.
  XmlEvent cut_off(std::size_t offset, const std::string& what);

  [[noreturn]] void fail(std::size_t offset, const std::string& what) const;
};

// The names of the open elements, outermost first.
class XmlElementStack {
 public:
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  // The innermost open element, "" when none is open.
  std::string_view parent() const { return names_.empty() ? std::string_view{} : names_.back(); }
  // The element `levels` above the parent (0 is the parent itself), "" when there is none.
  std::string_view above(std::size_t levels) const {
    return levels < names_.size() ? names_[names_.size() - 1 - levels] : std::string_view{};
  }
  bool has_ancestor(std::string_view name) const;
  const std::vector<std::string_view>& names() const { return names_; }

  void push(std::string_view name) { names_.push_back(name); }
  void pop() { names_.pop_back(); }

 private:
  std::vector<std::string_view> names_;
};

// Walks a document: `start(tag, stack)` for every start and empty-element tag, with
// the stack as it was before the tag; `end(name, stack)` for every end tag, before the
// element is popped. Throws `Error` on malformed XML.
template <typename Handler>
void walk_xml(std::string_view document, Handler& handler);

// One attribute of a tag as written: its name and its value, still escaped.
struct XmlRawAttribute {
  std::string_view name;
  std::string_view value;
};

enum class XmlAttributeStep { Attribute, Malformed, End };

// Walks the attribute text of a tag. `next` gives the next attribute, or says that a
// malformed piece was stepped over (reading may go on after it), or that the text ends.
class XmlAttributeCursor {
 public:
  explicit XmlAttributeCursor(std::string_view attributes) : text_(attributes) {}
  XmlAttributeStep next(XmlRawAttribute& out);

 private:
  void skip_token();
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Text or an attribute value with the five predefined entities and character references
// decoded; none when a reference can't be decoded or the result isn't UTF-8.
std::optional<std::string> decode_xml_value(std::string_view raw);

// The value of the attribute `name` of a tag with the predefined entities and
// character references decoded; none when it is missing, named twice, the attribute
// list is malformed, or the value can't be decoded (unknown entity, bad reference,
// bytes that aren't UTF-8).
std::optional<std::string> xml_attribute(const XmlTag& tag, std::string_view name);

// The "Value" attribute, the form in which Ableton Live stores every setting.
inline std::optional<std::string> xml_value_attribute(const XmlTag& tag) {
  return xml_attribute(tag, "Value");
}

namespace xml_detail {

[[noreturn]] void fail_at_line(std::size_t line, const std::string& what);

// The events of a document held in memory: their names stay valid for the whole walk.
class DocumentEvents {
 public:
  static constexpr bool kStableNames = true;
  explicit DocumentEvents(std::string_view document) : tokenizer_(document) {}
  XmlEvent next() { return tokenizer_.next(); }
  std::size_t event_line() const { return tokenizer_.line_at(tokenizer_.event_offset()); }

 private:
  XmlTokenizer tokenizer_;
};

// Walks the events of `events`, which gives next() and event_line(), and says by kStableNames
// whether an event's name outlives the next event; where it does not, the walk keeps the names
// of the open elements itself (references into a deque survive pushes and pops at its end).
template <typename Events, typename Handler>
void walk_events(Events& events, Handler& handler) {
  std::deque<std::string> names;
  XmlElementStack stack;
  bool any_element = false;
  auto fail = [&](const std::string& what) { fail_at_line(events.event_line(), what); };
  for (;;) {
    XmlEvent event = events.next();
    switch (event.kind) {
      case XmlEventKind::Start:
        if (stack.size() >= kMaxXmlDepth) {
          fail("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
        }
        any_element = true;
        handler.start(XmlTag{event.name, event.attributes}, stack);
        if constexpr (Events::kStableNames) {
          stack.push(event.name);
        } else {
          names.emplace_back(event.name);
          stack.push(names.back());
        }
        break;
      case XmlEventKind::Empty:
        any_element = true;
        handler.start(XmlTag{event.name, event.attributes}, stack);
        break;
      case XmlEventKind::End:
        if (stack.empty()) fail("end tag </" + std::string(event.name) + "> has no open element");
        if (stack.parent() != event.name) {
          fail("end tag </" + std::string(event.name) + "> doesn't match the open <" +
               std::string(stack.parent()) + ">");
        }
        handler.end(stack.parent(), stack);
        stack.pop();
        if constexpr (!Events::kStableNames) names.pop_back();
        break;
      case XmlEventKind::Text:
      case XmlEventKind::Other:
        break;
      case XmlEventKind::Eof:
        if (!stack.empty()) fail("the document ends before <" + std::string(stack.parent()) + "> is closed");
        if (!any_element) fail("the document holds no elements");
        return;
    }
  }
}

}  // namespace xml_detail

template <typename Handler>
void walk_xml(std::string_view document, Handler& handler) {
  xml_detail::DocumentEvents events(document);
  xml_detail::walk_events(events, handler);
}

}  // namespace vellora
