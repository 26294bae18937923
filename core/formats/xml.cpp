#include "core/formats/xml.h"

#include <algorithm>
#include <cstring>

#include "core/base/text.h"

namespace vellora {
namespace {

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool starts_with_at_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::size_t count_byte(const char* text, std::size_t size, char wanted) {
  std::size_t total = 0;
  while (size > 0) {
    std::size_t run = std::min<std::size_t>(size, 255);
    unsigned char found = 0;
    for (std::size_t i = 0; i < run; ++i) found += text[i] == wanted;
    total += found;
    text += run;
    size -= run;
  }
  return total;
}

XmlTokenizer::XmlTokenizer(std::string_view document) : XmlTokenizer(document, XmlWindow{}) {}

XmlTokenizer::XmlTokenizer(std::string_view piece, const XmlWindow& window)
    : doc_(piece), more_coming_(window.more_coming), lines_before_(window.lines_before) {
  if (!window.at_start) return;
  if (starts_with_at(doc_, 0, "\xEF\xBB\xBF")) {
    pos_ = 3;
  } else if (starts_with_at(doc_, 0, "\xFE\xFF") || starts_with_at(doc_, 0, "\xFF\xFE")) {
    fail(0, "the document is UTF-16 encoded; only UTF-8 documents can be read");
  }
}

void XmlTokenizer::fail(std::size_t offset, const std::string& what) const {
  throw Error("line " + std::to_string(line_at(offset)) + ": " + what);
}

XmlEvent XmlTokenizer::cut_off(std::size_t offset, const std::string& what) {
  if (!more_coming_) fail(offset, what);
  needs_more_ = true;
  pos_ = event_start_;
  return {XmlEventKind::Eof, {}, {}};
}

std::size_t XmlTokenizer::line_at(std::size_t offset) const {
  offset = std::min(offset, doc_.size());
  return 1 + lines_before_ +
         static_cast<std::size_t>(
             std::count(doc_.begin(), doc_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

XmlEvent XmlTokenizer::next() {
  event_start_ = pos_;
  needs_more_ = false;
  if (pos_ >= doc_.size()) {
    if (more_coming_) return cut_off(pos_, "");
    return {XmlEventKind::Eof, {}, {}};
  }
  const char* base = doc_.data();
  std::size_t size = doc_.size();

  if (doc_[pos_] != '<') {
    const void* lt = std::memchr(base + pos_, '<', size - pos_);
    std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - base) : size;
    XmlEvent text{XmlEventKind::Text, doc_.substr(pos_, end - pos_), {}};
    pos_ = end;
    return text;
  }

  std::size_t start = pos_;
  if (start + 1 >= size) return cut_off(start, "the document ends inside a tag");
  char kind = doc_[start + 1];

  if (kind == '!') {
    // "<![CDATA[" and "<!DOCTYPE" are the longest openings: cut off, they can't be told apart.
    if (more_coming_ && size - start < 9) return cut_off(start, "");
    if (starts_with_at(doc_, start, "<!--")) {
      std::size_t close = doc_.find("-->", start + 4);
      if (close == std::string_view::npos) return cut_off(start, "a comment isn't closed");
      pos_ = close + 3;
      return {XmlEventKind::Other, {}, {}};
    }
    if (starts_with_at(doc_, start, "<![CDATA[")) {
      std::size_t close = doc_.find("]]>", start + 9);
      if (close == std::string_view::npos) return cut_off(start, "a CDATA section isn't closed");
      pos_ = close + 3;
      return {XmlEventKind::Other, {}, {}};
    }
    if (starts_with_at_nocase(doc_, start, "<!DOCTYPE")) {
      // The internal subset may hold its own <...> declarations and quoted text.
      std::size_t depth = 0;
      char quote = 0;
      for (std::size_t i = start + 9; i < size; ++i) {
        char c = doc_[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '<') {
          ++depth;
        } else if (c == '>') {
          if (depth == 0) {
            pos_ = i + 1;
            return {XmlEventKind::Other, {}, {}};
          }
          --depth;
        }
      }
      return cut_off(start, "the DOCTYPE isn't closed");
    }
    fail(start, "unknown markup beginning \"<!\"");
  }

  if (kind == '?') {
    std::size_t close = doc_.find("?>", start + 2);
    if (close == std::string_view::npos) return cut_off(start, "a processing instruction isn't closed");
    pos_ = close + 2;
    return {XmlEventKind::Other, {}, {}};
  }

  if (kind == '/') {
    const void* gt = std::memchr(base + start + 2, '>', size - start - 2);
    if (!gt) return cut_off(start, "an end tag isn't closed");
    std::size_t close = static_cast<std::size_t>(static_cast<const char*>(gt) - base);
    std::string_view name = doc_.substr(start + 2, close - start - 2);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (name.empty()) fail(start, "an end tag has no name");
    pos_ = close + 1;
    return {XmlEventKind::End, name, {}};
  }

  // A start or empty-element tag: ">" inside a quoted attribute value doesn't end it. Most tags
  // quote with '"' alone and hold no ">" in a value: then the first ">" ends the tag exactly
  // when an even number of '"' stand before it, which wide compares tell quickly.
  std::size_t i = start + 1;
  if (const void* gt = std::memchr(base + i, '>', size - i)) {
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(gt) - base);
    if (!std::memchr(base + i, '\'', at - i)) {
      if (count_byte(base + i, at - i, '"') % 2 == 0) i = at;
    }
  }
  char quote = 0;
  for (; i < size; ++i) {
    char c = doc_[i];
    if (quote) {
      const void* q = std::memchr(base + i, quote, size - i);
      if (!q) {
        i = size;
        break;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(q) - base);
      quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= size) return cut_off(start, "a tag isn't closed");
  std::string_view inside = doc_.substr(start + 1, i - start - 1);
  pos_ = i + 1;
  XmlEventKind event_kind = XmlEventKind::Start;
  if (!inside.empty() && inside.back() == '/') {
    event_kind = XmlEventKind::Empty;
    inside.remove_suffix(1);
  }
  std::size_t name_end = 0;
  while (name_end < inside.size() && !is_xml_space(inside[name_end])) ++name_end;
  if (name_end == 0) fail(start, "a tag has no name");
  return {event_kind, inside.substr(0, name_end), inside.substr(name_end)};
}

bool XmlElementStack::has_ancestor(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

namespace xml_detail {
void fail_at_line(std::size_t line, const std::string& what) {
  throw Error("line " + std::to_string(line) + ": " + what);
}
}  // namespace xml_detail

std::optional<std::string> decode_xml_value(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) {
    if (!is_valid_utf8(raw)) return std::nullopt;
    return std::string(raw);
  }
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view entity = raw.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity.size() >= 2 && entity[0] == '#') {
      bool hex = entity[1] == 'x';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      uint32_t code = 0;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9') {
          v = static_cast<uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          v = static_cast<uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          v = static_cast<uint32_t>(d - 'A' + 10);
        } else {
          return std::nullopt;
        }
        code = code * (hex ? 16 : 10) + v;
      }
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
      utf8_append(out, static_cast<char32_t>(code));
    } else {
      return std::nullopt;
    }
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

XmlAttributeStep XmlAttributeCursor::next(XmlRawAttribute& out) {
  std::string_view rest = text_;
  std::size_t& i = pos_;
  while (i < rest.size() && is_xml_space(rest[i])) ++i;
  if (i >= rest.size()) return XmlAttributeStep::End;
  std::size_t name_start = i;
  while (i < rest.size() && rest[i] != '=' && !is_xml_space(rest[i]) && rest[i] != '"' && rest[i] != '\'')
    ++i;
  std::string_view name = rest.substr(name_start, i - name_start);
  if (name.empty()) {
    // A stray quote or "=": step over it, or over the quoted run it opens.
    skip_token();
    return XmlAttributeStep::Malformed;
  }
  std::size_t after_name = i;
  while (i < rest.size() && is_xml_space(rest[i])) ++i;
  if (i >= rest.size() || rest[i] != '=') {
    // A name without a value: what follows may be the next attribute.
    i = after_name;
    return XmlAttributeStep::Malformed;
  }
  ++i;
  while (i < rest.size() && is_xml_space(rest[i])) ++i;
  if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\'')) {
    skip_token();
    return XmlAttributeStep::Malformed;
  }
  char quote = rest[i++];
  std::size_t close = rest.find(quote, i);
  if (close == std::string_view::npos) {
    i = rest.size();
    return XmlAttributeStep::Malformed;
  }
  out = XmlRawAttribute{name, rest.substr(i, close - i)};
  i = close + 1;
  return XmlAttributeStep::Attribute;
}

void XmlAttributeCursor::skip_token() {
  std::string_view rest = text_;
  std::size_t& i = pos_;
  if (i < rest.size() && (rest[i] == '"' || rest[i] == '\'')) {
    std::size_t close = rest.find(rest[i], i + 1);
    i = close == std::string_view::npos ? rest.size() : close + 1;
    return;
  }
  while (i < rest.size() && !is_xml_space(rest[i])) ++i;
}

std::optional<std::string> xml_attribute(const XmlTag& tag, std::string_view wanted) {
  XmlAttributeCursor cursor(tag.attributes);
  std::optional<std::string_view> found;
  XmlRawAttribute attribute;
  for (;;) {
    XmlAttributeStep step = cursor.next(attribute);
    if (step == XmlAttributeStep::End) break;
    if (step == XmlAttributeStep::Malformed) return std::nullopt;
    if (attribute.name == wanted) {
      // An attribute named twice is ambiguous: neither value is taken.
      if (found) return std::nullopt;
      found = attribute.value;
    }
  }
  if (!found) return std::nullopt;
  return decode_xml_value(*found);
}

}  // namespace vellora
