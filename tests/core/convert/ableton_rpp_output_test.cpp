#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/convert/ableton_reader.h"
#include "core/convert/reaper_writer.h"
#include "support/gzip.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GUIDs are drawn afresh on every write and the set's folder is a new one each run; everything
// else must stay as it was.
std::string stable_text(std::string rpp, const std::string& folder) {
  static const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  for (std::size_t at = rpp.find(folder); at != std::string::npos; at = rpp.find(folder, at)) {
    rpp.replace(at, folder.size(), "SET_FOLDER");
  }
  return std::regex_replace(rpp, guid, "{GUID}");
}

// Sets shaped as Live saves them (groups, warped and older file references, key tracks, plug-in
// state, a Live 8 tempo, and markup a reader must be lenient about) convert to the REAPER text
// recorded beside them, read from the compressed file as from a document already in memory.
TEST(AbletonToReaper, RecordedSetsConvertToTheRecordedText) {
  const std::filesystem::path fixtures =
      std::filesystem::path(VELLORA_SOURCE_DIR) / "tests" / "fixtures" / "live";
  for (const char* name : {"arrangement", "live8", "quirks"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    std::string xml = read_text(fixtures / (std::string(name) + ".xml"));
    ASSERT_FALSE(xml.empty());
    test::write_file(dir / "Set.als", test::gzip_bytes(xml));
    ConvertedProject streamed = read_ableton_set(dir / "Set.als", 1 << 20);
    std::string text = stable_text(write_reaper_project(streamed, 0), dir.path().string());
    EXPECT_EQ(text, read_text(fixtures / (std::string(name) + ".rpp")));
    EXPECT_EQ(read_ableton_document(read_xml_tree(xml), dir.path()), streamed);
  }
}

}  // namespace
}  // namespace vellora
