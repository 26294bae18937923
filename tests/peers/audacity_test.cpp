// The Audacity pipe client against a real Audacity (Debian's package, mod-script-pipe enabled)
// under Xvfb with a home folder of its own. Skips with a message when Audacity, its scripting
// module or Xvfb is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/connect/audacity_pipe.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vellora::audacity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool on_path(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

std::optional<fs::path> script_module() {
  for (const char* path : {"/usr/lib/audacity/modules/mod-script-pipe.so",
                           "/usr/lib/x86_64-linux-gnu/audacity/modules/mod-script-pipe.so"}) {
    if (fs::exists(path)) return fs::path(path);
  }
  return std::nullopt;
}

// Audacity's preferences with the scripting module enabled: the module's path and time as
// Audacity records them on its first start, and its state 1 (enabled).
std::string audacity_cfg(const fs::path& module, const fs::path& temp) {
  struct stat st {};
  ::stat(module.c_str(), &st);
  std::tm local{};
  ::localtime_r(&st.st_mtime, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  return "PrefsVersion=1.1.1r1\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[GUI]\nShowSplashScreen=0\n"
         "[Directories]\nTempDir=" +
         temp.string() + "\n[Module]\nmod-script-pipe=1\n[ModulePath]\nmod-script-pipe=" + module.string() +
         "\n[ModuleDateTime]\nmod-script-pipe=" + stamp + "\n";
}

// `xvfb-run -a audacity` in a session of its own, so the whole group can be killed.
class RunningAudacity {
 public:
  explicit RunningAudacity(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("XDG_", 0) == 0)
        continue;
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("TMPDIR=" + (home / "tmp").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"xvfb-run", "-a", "audacity", nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (home / "audacity.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    EXPECT_EQ(posix_spawnp(&pid_, "xvfb-run", &files, &attr, const_cast<char**>(argv), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~RunningAudacity() { kill(); }
  // Kills Audacity, Xvfb and the script at once, as a crash would: the pipes stay behind.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::unique_ptr<AudacityPipe> wait_for_pipe(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    try {
      return open_audacity_pipe();
    } catch (const Error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(200ms);
    }
  }
}

size_t wave_tracks(AudacityPipe& pipe) {
  const auto tracks =
      nlohmann::json::parse(trim(audacity_command(pipe, "GetInfo: Type=Tracks Format=JSON", kTracksWait)));
  size_t count = 0;
  for (const auto& track : tracks) count += track.is_object() && track.value("kind", "") == "wave";
  return count;
}

// A short mono 16-bit WAV file.
void write_wav(const fs::path& path) {
  std::string data(800, '\0');
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  test::write_file(path, "RIFF" + le32(36 + uint32_t(data.size())) + "WAVEfmt " + le32(16) + le16(1) +
                             le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" +
                             le32(uint32_t(data.size())) + data);
}

TEST(RealAudacity, DrivenThroughItsScriptingPipe) {
  const auto module = script_module();
  if (!on_path("audacity") || !module)
    GTEST_SKIP() << "Audacity with mod-script-pipe isn't installed (Debian: audacity)";
  if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run isn't installed (Debian: xvfb, xauth)";
  try {
    open_audacity_pipe().reset();
    GTEST_SKIP() << "another Audacity of this user is listening on its scripting pipe";
  } catch (const Error&) {
    // no Audacity of this user running: the pipes are ours to use
  }

  test::TempDir home;
  fs::create_directories(home / "tmp");
  test::write_file(home / ".config" / "audacity" / "audacity.cfg", audacity_cfg(*module, home / "tmp"));
  RunningAudacity audacity(home.path());
  auto pipe = wait_for_pipe(90s);
  // The module opens its pipes before Audacity's window is up; commands wait until it is.
  for (const auto deadline = std::chrono::steady_clock::now() + 90s;;) {
    try {
      audacity_command(*pipe, "GetInfo: Type=Tracks Format=JSON", kTracksWait);
      break;
    } catch (const Error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
  }

  EXPECT_EQ(wave_tracks(*pipe), 0u);
  audacity_command(*pipe, "NewMonoTrack:", kSaveWait);
  EXPECT_EQ(wave_tracks(*pipe), 1u);

  const std::string name = R"(Take "2" \ best)";
  audacity_labels(*pipe, name);
  const auto labels =
      audacity_labels_from_json(audacity_command(*pipe, "GetInfo: Type=Labels Format=JSON", kLabelsWait));
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, name);

  // Paths with a double quote and a backslash reach Audacity as they are.
  const auto wav = home / R"(in "q" \ dir)" / "tone.wav";
  write_wav(wav);
  audacity_command(*pipe, "Import2: Filename=" + audacity_quote(wav.string()), kImportWait);
  EXPECT_EQ(wave_tracks(*pipe), 2u);
  const auto saved = home / R"(Song "v2" \ final.aup3)";
  audacity_command(*pipe, "SaveProject2: Filename=" + audacity_quote(saved.string()) + " AddToHistory=1",
                   kSaveVersionWait);
  EXPECT_TRUE(fs::is_regular_file(saved));

  try {
    audacity_command(*pipe, "NoSuchCommand:", kSaveWait);
    ADD_FAILURE() << "an unknown command succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Audacity: ", 0), 0u) << e.what();
  }

  // Disconnect and connect again: Audacity reopens its pipes for the next client.
  pipe.reset();
  pipe = wait_for_pipe(20s);
  EXPECT_EQ(wave_tracks(*pipe), 2u);

  // A killed Audacity leaves its pipes behind, and nobody listens on them.
  audacity.kill();
  std::string after_kill;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (after_kill != "Audacity isn't listening on its scripting pipe" &&
         std::chrono::steady_clock::now() < deadline) {
    try {
      pipe.reset();
      pipe = open_audacity_pipe();
    } catch (const Error& e) {
      after_kill = e.what();
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(after_kill, "Audacity isn't listening on its scripting pipe");
}

}  // namespace
}  // namespace vellora::audacity
