#include "core/formats/xml_tree.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/formats/xml.h"

namespace vellora {
namespace {

std::string error_of(std::string_view document) {
  try {
    read_xml_tree(document);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(XmlTree, AttributesKeepTheFirstOfADuplicateAndDecodeReferences) {
  XmlElement root = read_xml_tree(R"(<a x="1" x="2" amp="&amp;b" bad="&nbsp;" tab="a&#9;b" raw='q"'/>)");
  EXPECT_EQ(root.name, "a");
  ASSERT_EQ(root.attributes.size(), 5u);
  EXPECT_EQ(*root.attr("x"), "1");
  EXPECT_EQ(*root.attr("amp"), "&b");
  EXPECT_EQ(*root.attr("bad"), "");
  EXPECT_EQ(*root.attr("tab"), "a\tb");
  EXPECT_EQ(*root.attr("raw"), "q\"");
}

TEST(XmlTree, MalformedAttributesAreSkippedAndReadingGoesOn) {
  XmlElement root = read_xml_tree(R"(<a one=1 two="2" three four="4"/>)");
  EXPECT_EQ(root.attr("one"), nullptr);
  EXPECT_EQ(*root.attr("two"), "2");
  EXPECT_EQ(*root.attr("four"), "4");
}

TEST(XmlTree, TextRunsAreTrimmedAndJoinedAndBelongToTheirOwnElement) {
  XmlElement root = read_xml_tree("<a> hello <b>inner</b> world <c><![CDATA[skipped]]></c> x &amp; y </a>");
  EXPECT_EQ(root.text, "helloworldx & y");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].text, "inner");
  EXPECT_EQ(root.children[1].text, "");
  EXPECT_EQ(read_xml_tree("<a>fish &chips</a>").text, "fish &chips");
}

TEST(XmlTree, ErrorsAndLeniency) {
  EXPECT_EQ(error_of("<a><b></a>").rfind("reading XML: ", 0), 0u);
  EXPECT_EQ(error_of("</a>").rfind("reading XML: ", 0), 0u);
  EXPECT_EQ(error_of("<?xml version=\"1.0\"?><!-- only a comment -->"), "empty XML document");
  EXPECT_EQ(error_of(""), "empty XML document");

  XmlElement unclosed = read_xml_tree("<a><b>");
  ASSERT_EQ(unclosed.children.size(), 1u);
  EXPECT_EQ(unclosed.children[0].name, "b");
  EXPECT_EQ(read_xml_tree("<ns:a/>").name, "ns:a");
  EXPECT_EQ(read_xml_tree("<a></a ><b/>").children.size(), 0u);
}

TEST(XmlTree, NestingDeeperThanTheTokenizerAllowsFailsCleanly) {
  std::string deep;
  for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "<a>";
  EXPECT_EQ(error_of(deep).rfind("reading XML: ", 0), 0u);
  std::string fits;
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) fits += "<a>";
  EXPECT_NO_THROW(read_xml_tree(fits));
}

TEST(XmlTree, Queries) {
  XmlElement root = read_xml_tree(R"(
    <Root>
      <A><B Value="1"/></A>
      <A><B Value="2"/><C Value="inf"/></A>
      <D Value="-inf" E="nan" F="2.5e1" G="x"/>
      <Names><Name/></Names>
    </Root>)");
  EXPECT_EQ(root.value_at_path({"A", "B"}), 1.0);
  EXPECT_EQ(root.value_at_path({"A", "C"}), std::nullopt);
  EXPECT_EQ(root.children[1].value_at_path({"C"}), std::numeric_limits<double>::infinity());
  const XmlElement* d = root.child("D");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->attr_number("Value"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d->attr_number("E"), std::nullopt);
  EXPECT_EQ(d->attr_number("F"), 25.0);
  EXPECT_EQ(d->attr_number("G"), std::nullopt);
  EXPECT_EQ(root.child("Name"), nullptr);
  EXPECT_EQ(root.find_descendants("B").size(), 2u);
  EXPECT_EQ(root.find_descendants("Root").size(), 0u);
  EXPECT_EQ(root.find_descendants("Name").size(), 1u);
}

TEST(XmlTree, BytesThatAreNotUtf8AreReplacedInNamesAndDropInValuesAndText) {
  XmlElement root = read_xml_tree("<a\xff v=\"\xff\">\xfe</a\xff>");
  EXPECT_EQ(root.name, "a\xEF\xBF\xBD");
  EXPECT_EQ(*root.attr("v"), "");
  EXPECT_EQ(root.text, "");
}

}  // namespace
}  // namespace vellora
