#include "core/formats/xml.h"

#include <gtest/gtest.h>

#include "core/base/error.h"

namespace vellora {
namespace {

// Records every start and end the walker reports, with the stack depth it saw.
struct Recorder {
  std::vector<std::string> seen;
  void start(const XmlTag& tag, const XmlElementStack& stack) {
    seen.push_back("<" + std::string(tag.name) + "@" + std::to_string(stack.size()));
  }
  void end(std::string_view name, const XmlElementStack& stack) {
    seen.push_back("/" + std::string(name) + "@" + std::to_string(stack.size()));
  }
};

std::string walk_error(std::string_view doc) {
  Recorder r;
  try {
    walk_xml(doc, r);
  } catch (const Error& e) {
    return error_text(e);
  }
  return "";
}

TEST(XmlTokenizer, WalksTagsAndSkipsEverythingElse) {
  std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE s [<!ENTITY x \"y>\">]>\n"
      "<s a=\"1 > 2\"><!-- <no> --><![CDATA[<no/>]]>text &amp; more<t/><u b='/'></u ></s><?pi x?>";
  Recorder r;
  walk_xml(doc, r);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"<s@0", "<t@1", "<u@1", "/u@2", "/s@1"}));
}

TEST(XmlTokenizer, RefusesMalformedDocumentsWithTheLine) {
  struct Case {
    std::string doc;
    std::string error;
  } cases[] = {
      {"<a>\n</b>", "line 2: end tag </b> doesn't match the open <a>"},
      {"<a/>\n</a>", "line 2: end tag </a> has no open element"},
      {"<a><b>", "line 1: the document ends before <b> is closed"},
      {"<a b=\"x>", "line 1: a tag isn't closed"},
      {"<a><!-- x", "line 1: a comment isn't closed"},
      {"<a>< b/></a>", "line 1: a tag has no name"},
      {"<a></></a>", "line 1: an end tag has no name"},
      {"<a><!FOO></a>", "line 1: unknown markup beginning \"<!\""},
      {"  \n", "line 2: the document holds no elements"},
      {"\xFF\xFE<\0a\0", "line 1: the document is UTF-16 encoded; only UTF-8 documents can be read"},
      {"<a><", "line 1: the document ends inside a tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_error(c.doc), c.error) << c.doc;

  std::string deep;
  for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "<d>";
  EXPECT_EQ(walk_error(deep), "line 1: elements nest deeper than 1024 levels");
}

TEST(XmlTokenizer, AttributesDecodeOrAreAbsent) {
  struct Case {
    std::string attributes;
    std::optional<std::string> name;
  } cases[] = {
      {R"( name="Kick &amp; Snare")", "Kick & Snare"},
      {" name = 'a&lt;&gt;&quot;&apos;' ", "a<>\"'"},
      {R"( other="1" name="&#65;&#x42;&#x1F600;")", "AB\xF0\x9F\x98\x80"},
      {R"( name="")", ""},
      {R"( Name="x")", std::nullopt},       // names compare exactly
      {R"( name="&nbsp;")", std::nullopt},  // not a predefined entity
      {R"( name="&#0;")", std::nullopt},    // bad character reference
      {R"( name="&#xD800;")", std::nullopt},
      {R"( name="a & b")", std::nullopt},
      {" name=\"\xFF\"", std::nullopt},         // not UTF-8
      {R"( name="1" name="2")", std::nullopt},  // named twice: ambiguous
      {R"( name="1" broken)", std::nullopt},    // malformed list
      {R"( name=1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xml_attribute(XmlTag{"e", c.attributes}, "name"), c.name) << c.attributes;
  EXPECT_EQ(xml_value_attribute(XmlTag{"e", R"( Value="120")"}), "120");
}

}  // namespace
}  // namespace vellora
