/*
 * Checks how installed audio applications are recognised from folders of desktop entries and
 * application folders, and how several versions of one are ordered. The tests build small trees in
 * temporary folders and pass those as the places to search, so what is installed on the machine
 * plays no part. Detection turns matching file names or desktop names into a list of keys without
 * repeats; the lookup by key then returns the paths behind one key, newest first. That order rests
 * on the name comparison, which is tested by itself before the lookup that depends on it.
 */
#include "core/connect/installed_daws.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellora {
namespace {

using test::TempDir;
using test::write_file;

std::string desktop(const std::string& name) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\n";
}

struct InstalledCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::vector<std::string> keys;
};

TEST(InstalledDaws, FindsApplicationsByFileNameAndDesktopName) {
  // Whole lists are compared, so order and extra keys count too. The Mixbus, Nuendo and Studio One
  // files come back as ardour, studio-pro, cubase: the order follows the detector's own table and
  // not the files.
  const InstalledCase cases[] = {
      {"a desktop entry's Name", {{"cockos-reaper.desktop", desktop("REAPER")}}, {"reaper"}},
      {"the file name alone", {{"audacity.desktop", "[Desktop Entry]\n"}}, {"audacity"}},
      {"only the untranslated name of the main group counts",
       {{"x.desktop",
         "[Desktop Entry]\nName[de]=Bitwig Studio\nName=Editor\n[Desktop Action a]\nName=Ableton Live\n"}},
       {}},
      {"Mixbus is Ardour, Nuendo is Cubase, Studio One is Studio Pro",
       {{"a.desktop", desktop("Mixbus 10")},
        {"b.desktop", desktop("Nuendo 13")},
        {"c.desktop", desktop("Studio One 6")}},
       {"ardour", "studio-pro", "cubase"}},
      {"two REAPERs give one key", {{"REAPER.app/x", ""}, {"reaper64.desktop", ""}}, {"reaper"}},
      {"a vendor folder without Live in it gives nothing", {{"Ableton/readme.txt", ""}}, {}},
      {"one level down is looked at",
       {{"vendor/com.blackmagic.resolve.desktop", desktop("DaVinci Resolve")}},
       {"resolve"}},
      {"two levels down is not", {{"vendor/deeper/resolve.desktop", desktop("DaVinci Resolve")}}, {}},
      {"names are compared lower-cased, result in table order",
       {{"GarageBand.desktop", ""},
        {"z.desktop", desktop("Bitwig Studio")},
        {"y.desktop", desktop("Ableton Live 12 Suite")}},
       {"ableton", "bitwig", "garageband"}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the files of one from adding keys to the next.
    TempDir dir;
    for (const auto& [path, content] : c.files) write_file(dir / path, content);
    EXPECT_EQ(detect_installed_daws({dir.path()}), c.keys) << c.what;
  }
}

TEST(InstalledDaws, MissingFoldersAreSkipped) {
  TempDir dir;
  write_file(dir / "apps" / "ardour8.desktop", desktop("Ardour 8"));
  EXPECT_EQ(detect_installed_daws({dir / "none", dir / "apps"}), std::vector<std::string>{"ardour"});
  EXPECT_TRUE(detect_installed_daws({}).empty());
}

TEST(InstalledDaws, NewestVersionFirst) {
  // Runs of digits compare as numbers, so 9 comes before 12 and 8.2 before 8.10, where a plain
  // text comparison would reverse both. A name that is the start of another comes first.
  const std::vector<std::pair<std::string, std::string>> ordered = {
      {"ableton live 9", "ableton live 12"},
      {"ardour-8.2", "ardour-8.10"},
      {"ardour7", "ardour8"},
      {"reaper 007", "reaper 8"},
      {"a", "b"},
      {"ardour", "ardour 8"},
  };
  for (const auto& [older, newer] : ordered) {
    EXPECT_TRUE(version_name_less(older, newer)) << older << " < " << newer;
    EXPECT_FALSE(version_name_less(newer, older)) << newer << " !< " << older;
  }
  // 010 and 10 have the same value, so neither name is less. Sorting needs this consistency: if
  // both directions were true, the order would be undefined.
  EXPECT_FALSE(version_name_less("live 010", "live 10"));
  EXPECT_FALSE(version_name_less("live 10", "live 010"));

  TempDir dir;
  write_file(dir / "apps" / "live9.desktop", desktop("Ableton Live 9 Suite"));
  write_file(dir / "apps" / "live12.desktop", desktop("Ableton Live 12 Suite"));
  write_file(dir / "apps" / "live10.desktop", desktop("Ableton Live 10 Lite"));
  write_file(dir / "apps" / "ardour8.desktop", desktop("Ardour 8"));
  write_file(dir / "opt" / "Ardour-8.10.0" / "bin" / "ardour8", "");
  // The files were created in the order 9, 12, 10, so neither creation order nor text order gives
  // this result.
  EXPECT_EQ(
      daw_applications({dir / "apps", dir / "opt"}, "ableton"),
      (std::vector<std::filesystem::path>{dir / "apps" / "live12.desktop", dir / "apps" / "live10.desktop",
                                          dir / "apps" / "live9.desktop"}));
  // For an unpacked application the folder directly below the searched one is returned, not the
  // program inside its `bin`.
  EXPECT_EQ(
      daw_applications({dir / "apps", dir / "opt"}, "ardour"),
      (std::vector<std::filesystem::path>{dir / "opt" / "Ardour-8.10.0", dir / "apps" / "ardour8.desktop"}));
  EXPECT_TRUE(daw_applications({dir / "apps"}, "protools").empty());
}

}  // namespace
}  // namespace vellora
