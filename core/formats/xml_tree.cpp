/*
 * Builds an element tree with a stack of open elements: a start tag pushes one, and its end tag
 * pops it and moves it into the children of the element below. The bottom of the stack is a
 * pseudo-root that collects top-level elements, the first of which is returned. Names are made
 * valid UTF-8 before they are stored or compared, and text is trimmed and decoded on its way into
 * the innermost open element. The query methods walk the finished tree and return pointers into
 * it, so these last only while the tree stays alive and unchanged.
 */
#include "core/formats/xml_tree.h"

#include <charconv>
#include <limits>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/formats/xml.h"

namespace vellora {
namespace {

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

XmlElement make_element(const XmlEvent& event) {
  XmlElement element;
  element.name = to_valid_utf8(event.name);
  element.attributes = decode_xml_attributes(event.attributes);
  return element;
}

// Each run is trimmed by itself, so the text of "<p>a <b/> c</p>" becomes "ac". Indentation
// between tags trims to nothing and leaves no trace.
void append_text(XmlElement& element, std::string_view run) {
  run = trim_xml_space(run);
  if (run.empty() || !is_valid_utf8(run)) return;
  if (run.find('&') == std::string_view::npos) {
    element.text.append(run);
    return;
  }
  if (auto decoded = decode_xml_value(run)) {
    element.text += *decoded;
  } else {
    // A run that can't be decoded is kept raw here, while such an attribute value becomes empty.
    element.text.append(run);
  }
}

// Takes the innermost open element off at its end tag, which must name it; `line` gives the
// line of the end tag for messages.
template <typename Line>
XmlElement close_element(std::vector<XmlElement>& open, std::string_view name, const Line& line) {
  // `line` is a callable so that the line is looked up only when there is an error to report.
  auto fail = [&](const std::string& what) { throw Error("line " + std::to_string(line()) + ": " + what); };
  // A size of 1 means only the pseudo-root is left. It must never be popped, since the caller
  // attaches the closed element to whatever is on top afterwards.
  if (open.size() == 1) fail("end tag </" + to_valid_utf8(name) + "> has no open element");
  // The end tag's name gets the same repair as the stored one, otherwise a name with invalid bytes
  // would never match itself.
  if (open.back().name != to_valid_utf8(name)) {
    fail("end tag </" + to_valid_utf8(name) + "> doesn't match the open <" + open.back().name + ">");
  }
  XmlElement done = std::move(open.back());
  open.pop_back();
  return done;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_xml_attributes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> attributes;
  XmlAttributeCursor cursor(text);
  XmlRawAttribute raw;
  for (;;) {
    XmlAttributeStep step = cursor.next(raw);
    if (step == XmlAttributeStep::End) break;
    // The attributes after a malformed piece are still read. Only End leaves the loop, so the
    // cursor has to move on with each call.
    if (step == XmlAttributeStep::Malformed) continue;
    std::string name = to_valid_utf8(raw.name);
    bool duplicate = false;
    // Names are compared after the UTF-8 repair, so two that differ only before it count as the
    // same.
    for (const auto& [seen, value] : attributes) {
      if (seen == name) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    // A value that can't be decoded is kept as present but empty.
    attributes.emplace_back(std::move(name), decode_xml_value(raw.value).value_or(std::string()));
  }
  return attributes;
}

std::optional<double> read_xml_number(std::string_view text) {
  // std::from_chars rejects a leading '+', so it is taken off first. The check for '-' then keeps
  // "+-5" from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12px" stops at the 'p' and gives none, and " 5" gives
  // none because from_chars skips no white space.
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves `value` untouched when out of range, so the result comes from the text:
  // "1e-999" gives 0 and "-1e999" gives minus infinity.
  if (error == std::errc::result_out_of_range) {
    auto exponent = text.find_first_of("eE");
    bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
    double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return text.front() == '-' ? -magnitude : magnitude;
  }
  // Only NaN differs from itself; from_chars accepts "nan", so it has to be turned away here.
  if (error != std::errc() || value != value) return std::nullopt;
  return value;
}

XmlElement read_xml_tree(std::string_view document) {
  std::vector<XmlElement> open;
  open.emplace_back().name = "#doc";
  with_context("reading XML", [&] {
    XmlTokenizer tokenizer(document);
    for (;;) {
      XmlEvent event = tokenizer.next();
      switch (event.kind) {
        // The stack holds one entry more than there are open elements. With a limit of 3 it has 4
        // entries once three are open, and the next start tag fails.
        case XmlEventKind::Start:
          // The pseudo-root doesn't count as a level.
          if (open.size() > kMaxXmlDepth) {
            throw Error("line " + std::to_string(tokenizer.line_at(tokenizer.event_offset())) +
                        ": elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
          }
          open.push_back(make_element(event));
          break;
        case XmlEventKind::Empty:
          // No end tag follows, so the element goes straight to its parent without passing over
          // the stack.
          open.back().children.push_back(make_element(event));
          break;
        case XmlEventKind::End: {
          XmlElement done =
              close_element(open, event.name, [&] { return tokenizer.line_at(tokenizer.event_offset()); });
          open.back().children.push_back(std::move(done));
          break;
        }
        case XmlEventKind::Text:
          append_text(open.back(), event.name);
          break;
        case XmlEventKind::Other:
          break;
        case XmlEventKind::Eof:
          return;
      }
    }
  });
  // Elements still open at the end are closed where they stand.
  while (open.size() > 1) {
    // Innermost first: with "#doc", "a" and "b" on the stack, "b" moves into "a", then "a" into
    // "#doc".
    XmlElement done = std::move(open.back());
    open.pop_back();
    open.back().children.push_back(std::move(done));
  }
  if (open.front().children.empty()) throw Error("empty XML document");
  // Further top-level elements and top-level text are dropped along with the pseudo-root.
  return std::move(open.front().children.front());
}

const XmlElement* XmlElement::child(std::string_view wanted) const {
  for (const XmlElement& c : children) {
    if (c.name == wanted) return &c;
  }
  return nullptr;
}

const std::string* XmlElement::attr(std::string_view wanted) const {
  for (const auto& [key, value] : attributes) {
    if (key == wanted) return &value;
  }
  return nullptr;
}

std::optional<double> XmlElement::attr_number(std::string_view wanted) const {
  const std::string* value = attr(wanted);
  if (!value) return std::nullopt;
  return read_xml_number(*value);
}

std::optional<double> XmlElement::value_at_path(std::initializer_list<std::string_view> names) const {
  // With no names given, the "Value" attribute of this element itself is read.
  const XmlElement* at = this;
  for (std::string_view name : names) {
    at = at->child(name);
    if (!at) return std::nullopt;
  }
  return at->attr_number("Value");
}

std::vector<const XmlElement*> XmlElement::find_descendants(std::string_view wanted) const {
  std::vector<const XmlElement*> found;
  // Pre-order without recursion.
  std::vector<std::pair<const XmlElement*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [element, next] = stack.back();
    if (next == element->children.size()) {
      stack.pop_back();
      continue;
    }
    // `next` refers into the stack, so it must be advanced before the emplace_back below, which
    // may move the stack's storage. A match is recorded before its own children are visited:
    // a(b(c), d) is seen as b, c, d.
    const XmlElement* c = &element->children[next++];
    if (c->name == wanted) found.push_back(c);
    stack.emplace_back(c, 0);
  }
  return found;
}

}  // namespace vellora
