#pragma once
// A small indenting writer of XML text: one element per line, two spaces per level.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora {

using XmlAttributes = std::vector<std::pair<std::string_view, std::string>>;

class XmlWriter {
 public:
  // Starts the document with its XML declaration.
  XmlWriter();

  void open_element(std::string_view name, const XmlAttributes& attributes = {});
  void empty_element(std::string_view name, const XmlAttributes& attributes = {});
  void text_element(std::string_view name, std::string_view text);
  void close_element(std::string_view name);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void indent();
  void attributes(const XmlAttributes& attributes);

  std::string out_;
  std::size_t depth_ = 0;
};

// `text` made safe as XML character data or, with `in_attribute`, as a quoted attribute
// value: bytes that aren't UTF-8 become U+FFFD, characters XML 1.0 can't carry are
// dropped, markup characters are escaped, and in an attribute tab, line feed and
// carriage return are written as character references so a reader gets them back.
std::string escape_xml(std::string_view text, bool in_attribute);

}  // namespace vellora
