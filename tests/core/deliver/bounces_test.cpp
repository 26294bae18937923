// Finding a project's bounces when the units can't claim them: a project without units is one
// song, and files that match no unit are counted so the dialog can say they are there.
#include "core/deliver/bounces.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

using test::TempDir;
using test::write_file;

// Files come from two folders, Bounces and Renders, and from the Stems subfolder. All three land
// in the one unit, numbered "01", so none is left over as unmatched.
TEST(Bounces, AProjectWithoutUnitsIsOneUnitNamedAfterIt) {
  TempDir dir;
  ProjectMeta meta;
  meta.name = "Blue Hour";
  meta.sessions_folder = "";
  write_file(dir / "Bounces" / "mix v3.wav", "x");
  write_file(dir / "Bounces" / "Stems" / "Bass.wav", "x");
  write_file(dir / "Renders" / "master.flac", "x");
  BounceReport report = find_bounces_in(dir.path(), meta);
  // Stops the test when the count is wrong, since the lines below index units[0].
  ASSERT_EQ(report.units.size(), 1u);
  EXPECT_EQ(report.units[0].unit, (Unit{"01", "Blue Hour", "", ""}));
  std::vector<std::string> names;
  for (const auto& found : report.units[0].found) names.push_back(found.name + (found.stem ? " stem" : ""));
  // Sorted so that the check doesn't depend on the order in which the folders are walked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bass.wav stem", "master.flac", "mix v3.wav"}));
  EXPECT_EQ(report.unmatched, 0u);
  EXPECT_EQ(to_json(report)["units"][0]["name"], "Blue Hour");
}

TEST(Bounces, FilesThatMatchNoUnitAreCounted) {
  TempDir dir;
  ProjectMeta meta;
  meta.name = "Album";
  meta.sessions_folder = "Sessions";
  meta.units = {{"01", "Intro", "Mixing", "01 Intro"}, {"02", "Outro", "Mixing", "02 Outro"}};
  // Intro.wav carries the title of unit 01 and is claimed by it, although the unit's folder is "01
  // Intro".
  write_file(dir / "Bounces" / "Intro.wav", "x");
  write_file(dir / "Bounces" / "final mix.wav", "x");
  write_file(dir / "Bounces" / "Old" / "take 2.wav", "x");
  write_file(dir / "Bounces" / "notes.txt", "x");
  BounceReport report = find_bounces_in(dir.path(), meta);
  ASSERT_EQ(report.units.size(), 2u);
  EXPECT_EQ(report.units[0].found.size(), 1u);
  EXPECT_TRUE(report.units[1].found.empty());
  // The two are "final mix.wav" and "Old/take 2.wav", so subfolders count too. notes.txt isn't
  // audio and is left out.
  EXPECT_EQ(report.unmatched, 2u);
  auto json = to_json(report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Pins the order of the keys as well as their names: a sorted object would put bouncesDir first.
  EXPECT_EQ(keys, (std::vector<std::string>{"units", "deliverablesDir", "bouncesDir", "unmatched"}));
  EXPECT_EQ(json["unmatched"], 2);
}

}  // namespace
}  // namespace vellora
