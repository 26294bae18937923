#include "core/journal/unfinished.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/catalog/catalogue.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `work` in a child process that dies at its end without unwinding, as a killed process
// would, and returns the tag of the record it made.
std::string die_after(const fs::path& data_dir, const std::function<void(UnfinishedWrite&)>& work) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto* unfinished = new UnfinishedWrite(data_dir);  // never destroyed: the process dies first
    work(*unfinished);
    (void)!::write(pipe_fds[1], unfinished->tag().data(), unfinished->tag().size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char tag[12];
  ssize_t got = ::read(pipe_fds[0], tag, sizeof tag);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got == 12 ? std::string(tag, 12) : std::string();
}

TEST(UnfinishedWrites, WhatADeadWriteLeftIsClearedAtTheNextStart) {
  TempDir dir;
  fs::path data = dir / "data";
  Connection db = open_catalogue(dir / "index.sqlite");
  fs::path songs = dir / "Songs";
  fs::path deliverables = dir / "Deliverables";
  fs::create_directories(songs / "Media");
  test::write_file(songs / "Song.rpp", "mine");
  test::write_file(songs / ".Song.rpp.0123456789ab.part", "another tool's, or another run's");

  std::string tag = die_after(data, [&](UnfinishedWrite& w) {
    w.add_temporaries(songs);
    w.add_temporaries(songs / "Media");
    test::write_file(songs / temporary_name("Song (converted).dawproject", w.tag()), "");
    test::write_file(songs / (temporary_name("Song (converted).dawproject", w.tag()) + ".Ab3xYz"), "half");
    test::write_file(songs / "Media" / temporary_name("kick.wav", w.tag()), "half a kick");
    test::write_file(songs / "Media" / "snare.wav", "a whole snare");
    for (const char* name : {"2026-01-02 Master r1", "2026-01-02 Master r2"}) {
      fs::create_directories(deliverables / name);
      w.add_run_folder(deliverables / name);
      test::write_file(deliverables / name / "Mix.partial", "half a mix");
    }
  });
  ASSERT_EQ(tag.size(), 12u);
  // The second run's record was written before it died.
  db.execute(
      "INSERT INTO deliveries (id, project_id, project_name, client, spec, revision, created_at, folder, "
      "sheet, "
      "files_json, problems, status, status_at) VALUES ('d', 'p', 'P', '', 'Master', 2, 0, ?1, 's', '[]', 0, "
      "'ready', 0)",
      (deliverables / "2026-01-02 Master r2").string());
  // A write still running is left alone.
  UnfinishedWrite live(data);
  live.add_temporaries(songs);
  test::write_file(songs / temporary_name("Live.rpp", live.tag()), "being written");

  clear_unfinished_writes(data, db);
  EXPECT_EQ(listing(songs), (std::vector<std::string>{".Live.rpp." + live.tag() + ".part",
                                                      ".Song.rpp.0123456789ab.part", "Media", "Song.rpp"}));
  EXPECT_EQ(listing(songs / "Media"), std::vector<std::string>{"snare.wav"});
  EXPECT_EQ(listing(deliverables), std::vector<std::string>{"2026-01-02 Master r2"});
  EXPECT_EQ(listing(data / "unfinished"), std::vector<std::string>{live.tag() + ".write"});
}

TEST(UnfinishedWrites, AWriteThatEndsLeavesNoRecord) {
  TempDir dir;
  {
    UnfinishedWrite w(dir / "data");
    w.add_run_folder(dir / "Run");
    EXPECT_EQ(listing(dir / "data" / "unfinished"), std::vector<std::string>{w.tag() + ".write"});
    EXPECT_EQ(temporary_name(std::string(300, 'a'), w.tag()).size(), 1 + 200 + 1 + 12 + 5);
  }
  EXPECT_TRUE(listing(dir / "data" / "unfinished").empty());
}

}  // namespace
}  // namespace vellora
