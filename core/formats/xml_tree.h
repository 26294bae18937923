#pragma once
// A whole XML document read into a small tree of elements, for readers that query a
// document by element and attribute names rather than walk it as a stream. Built on the
// tokenizer of xml.h and lenient where converters need it to be: elements still open at
// the end are closed, bad attributes and text are dropped rather than failing the read.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora {

// One element: its name as written (prefix included), its attributes in document order
// with their values decoded, its child elements, and its own text runs, each trimmed,
// joined without a separator.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  std::string text;

  // The first child named `name`, or null.
  const XmlElement* child(std::string_view name) const;
  // The value of the first attribute named `name`, or null.
  const std::string* attr(std::string_view name) const;
  // The attribute as a decimal floating-point number ("inf" and "-inf" included); none
  // when it is missing or doesn't read as one.
  std::optional<double> attr_number(std::string_view name) const;
  // Follows the first child of each name in turn and reads the "Value" attribute of the
  // element reached as a number; none when a step or the value is missing or unreadable.
  std::optional<double> value_at_path(std::initializer_list<std::string_view> names) const;
  // Every element below this one (not itself) named `name`, in document order.
  std::vector<const XmlElement*> find_descendants(std::string_view name) const;
};

// The attributes of a tag's attribute text as XmlElement holds them: in document order, names
// made valid UTF-8, the first of a name kept, malformed pieces dropped, and values decoded (a
// value that can't be decoded present but empty).
std::vector<std::pair<std::string, std::string>> decode_xml_attributes(std::string_view text);

// A decimal floating-point number with an optional sign, as attr_number reads one; "inf" and
// "-inf" included, "nan" and anything around the number not.
std::optional<double> read_xml_number(std::string_view text);

// Reads a whole document held in memory and returns its document element. Fails with
// "reading XML" over the tokenizer's error (malformed markup, an end tag that doesn't
// match or has nothing open, nesting deeper than kMaxXmlDepth) and with "empty XML
// document" when no element stands at the top level.
XmlElement read_xml_tree(std::string_view document);

}  // namespace vellora
