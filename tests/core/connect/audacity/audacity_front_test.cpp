// Which project Audacity has in front: the project files its processes hold open, matched to
// the title of its topmost window.
#include "core/connect/audacity/audacity_front.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vellora::audacity {
namespace {

namespace fs = std::filesystem;
using Kind = AudacityFront::Kind;

// A process in a process folder of the test's own, holding `files` open.
void add_process(const fs::path& proc, int pid, const std::string& name, const std::vector<fs::path>& files,
                 uid_t uid) {
  const fs::path dir = proc / std::to_string(pid);
  fs::create_directories(dir / "fd");
  test::write_file(dir / "comm", name + "\n");
  int fd = 3;
  for (const auto& file : files) fs::create_symlink(file, dir / "fd" / std::to_string(fd++));
  ASSERT_EQ(::chown(dir.c_str(), uid, static_cast<gid_t>(-1)), 0);
}

TEST(AudacityFront, OpenProjectsOfTheUsersAudacityOnly) {
  test::TempDir proc;
  const uid_t me = ::getuid();
  add_process(proc.path(), 40, "audacity",
              {"/m/Harbour/Mix.aup3", "/m/Harbour/Mix.aup3-wal", "/m/Harbour/Mix.aup3",
               "/tmp/s/N-1.aup3unsaved", "/m/Gone.aup3 (deleted)", "pipe:[123]"},
              me);
  add_process(proc.path(), 41, "reaper", {"/m/Other/Song.aup3"}, me);
  if (me == 0) add_process(proc.path(), 42, "audacity", {"/home/b/Theirs.aup3"}, 1234);
  const AudacityOpenFiles open = audacity_open_files(proc.path(), me);
  EXPECT_EQ(open.processes, (std::vector<pid_t>{40}));
  EXPECT_EQ(open.projects, (std::vector<fs::path>{"/m/Harbour/Mix.aup3"}));
  EXPECT_TRUE(open.unsaved);
}

TEST(AudacityFront, ATitleNamesAProjectOnlyWhenOneOpenProjectHasThatName) {
  const fs::path harbour = "/m/Harbour Lights/Mix.aup3";
  const fs::path other = "/m/Other Song/Mix.aup3";
  const fs::path third = "/m/Third Tune/Third Tune_v003.aup3";
  struct Case {
    std::vector<fs::path> projects;
    bool unsaved;
    std::optional<AudacityWindow> window;
    Kind kind;
    fs::path path;
    std::optional<std::string> saving_refusal;
  };
  const std::string unsure = "Vellora can't tell which project is in front in Audacity yet";
  const Case cases[] = {
      {{harbour, third}, false, AudacityWindow{"Mix", false}, Kind::project, harbour, std::nullopt},
      {{harbour}, false, std::nullopt, Kind::project, harbour, std::nullopt},
      // One title, two files of that name: not a confirmation.
      {{harbour, other},
       false,
       AudacityWindow{"Mix", false},
       Kind::unsure,
       {},
       unsure + ": /m/Harbour Lights/Mix.aup3 and /m/Other Song/Mix.aup3 are open under that name."},
      {{harbour, other},
       false,
       std::nullopt,
       Kind::unsure,
       {},
       unsure + ": /m/Harbour Lights/Mix.aup3 and /m/Other Song/Mix.aup3 are open."},
      // The window still shows the project before: the new one isn't known by its title yet.
      {{third},
       false,
       AudacityWindow{"Fourth Song", false},
       Kind::unsure,
       {},
       unsure + ": its window says “Fourth Song”."},
      {{},
       true,
       AudacityWindow{"Audacity", false},
       Kind::unsaved,
       {},
       "Save the project once in Audacity first."},
      {{third}, true, std::nullopt, Kind::unsure, {}, unsure + "."},
      {{third},
       false,
       AudacityWindow{"Preferences: Devices", true},
       Kind::dialog,
       {},
       "Audacity is busy with a dialog (“Preferences: Devices”). Close it in Audacity, then try again."},
  };
  for (const auto& c : cases) {
    AudacityOpenFiles open{{40}, c.projects, c.unsaved};
    const AudacityFront front = audacity_front(open, c.window);
    SCOPED_TRACE(c.window ? c.window->title : "no title");
    EXPECT_EQ(front.kind, c.kind);
    EXPECT_EQ(front.path, c.path);
    EXPECT_EQ(audacity_front_refusal(front, true), c.saving_refusal);
  }
  EXPECT_EQ(audacity_front_refusal(audacity_front({}, std::nullopt), false), "Audacity isn't running.");
  // A label or an import may go to a project never saved.
  EXPECT_EQ(
      audacity_front_refusal(audacity_front({{40}, {}, true}, AudacityWindow{"Audacity", false}), false),
      std::nullopt);
}

}  // namespace
}  // namespace vellora::audacity
