#include "core/convert/xml_writer.h"

#include "core/base/text.h"

namespace vellora {

XmlWriter::XmlWriter() {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
}

void XmlWriter::indent() {
  out_.append(depth_ * 2, ' ');
}

void XmlWriter::attributes(const XmlAttributes& list) {
  for (const auto& [name, value] : list) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += escape_xml(value, true);
    out_ += '"';
  }
}

void XmlWriter::open_element(std::string_view name, const XmlAttributes& list) {
  indent();
  out_ += '<';
  out_ += name;
  attributes(list);
  out_ += ">\n";
  ++depth_;
}

void XmlWriter::empty_element(std::string_view name, const XmlAttributes& list) {
  indent();
  out_ += '<';
  out_ += name;
  attributes(list);
  out_ += "/>\n";
}

void XmlWriter::text_element(std::string_view name, std::string_view text) {
  indent();
  out_ += '<';
  out_ += name;
  out_ += '>';
  out_ += escape_xml(text, false);
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

void XmlWriter::close_element(std::string_view name) {
  if (depth_ > 0) --depth_;
  indent();
  out_ += "</";
  out_ += name;
  out_ += ">\n";
}

std::string escape_xml(std::string_view raw, bool in_attribute) {
  std::string valid = is_valid_utf8(raw) ? std::string() : to_valid_utf8(raw);
  std::string_view text = valid.empty() ? raw : std::string_view(valid);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\t':
        out += in_attribute ? "&#9;" : "\t";
        continue;
      case '\n':
        out += in_attribute ? "&#10;" : "\n";
        continue;
      case '\r':
        out += in_attribute ? "&#13;" : "\r";
        continue;
      default:
        break;
    }
    if (c < 0x20) continue;  // no other control character may appear in XML 1.0
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters either.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace vellora
