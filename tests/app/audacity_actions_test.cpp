// Every Audacity live action against every way Audacity can behave when asked: it does it, it
// answers OK and does nothing, it hangs, it dies, it answers garbage, or it has just switched to
// another project. Audacity's side is the pipe stand-in, keeping its own record of what it was
// sent; the answers are checked against that record and the disk.
#include "app/live/audacity_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/app_state.h"
#include "app/live/connections.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "support/fake_audacity.h"
#include "support/message_of.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audacity::AudacityFront;

enum class Behaviour { does_it, ok_only, hangs, dies, garbage, switched };

const char* name_of(Behaviour b) {
  switch (b) {
    case Behaviour::does_it:
      return "does it";
    case Behaviour::ok_only:
      return "answers OK, does nothing";
    case Behaviour::hangs:
      return "hangs";
    case Behaviour::dies:
      return "dies";
    case Behaviour::garbage:
      return "answers garbage";
    case Behaviour::switched:
      return "switched to another project";
  }
  return "";
}

std::string finished(const std::string& output) {
  return output + "BatchCommand finished: OK\n\n";
}

std::string quoted_value(const std::string& command, const std::string& key) {
  const size_t open = command.find(key + "=\"");
  if (open == std::string::npos) return {};
  std::string out;
  for (size_t i = open + key.size() + 2; i < command.size() && command[i] != '"'; ++i) {
    if (command[i] == '\\') ++i;
    out += command[i];
  }
  return out;
}

// Audacity as far as the actions can see it: one project on disk, its tracks and labels.
class AudacityModel {
 public:
  AudacityModel(fs::path project, Behaviour behaviour)
      : project_(std::move(project)), behaviour_(behaviour) {}

  std::string answer(const std::string& command) {
    if (command.rfind("GetInfo: Type=Tracks", 0) == 0) {
      std::string out = "[ ";
      for (int i = 0; i < tracks_; ++i)
        out += std::string(i ? ",\n" : "\n") + "  { \"name\":\"Audio\", \"focused\":0, \"kind\":\"wave\" }";
      return finished(out + " ]\n");
    }
    if (command.rfind("GetInfo: Type=Labels", 0) == 0) {
      std::string out = "[ [ 0, [ ";
      for (size_t i = 0; i < labels_.size(); ++i)
        out += std::string(i ? ", " : "") + "[ 0, 0, \"" + labels_[i] + "\" ]";
      return finished(out + " ] ] ]\n");
    }
    // Everything else acts.
    switch (behaviour_) {
      case Behaviour::hangs:
        return test::FakeAudacity::kHang;
      case Behaviour::dies:
        return test::FakeAudacity::kDie;
      case Behaviour::garbage:
        return "\xff\xfe\x01 not text\n";
      case Behaviour::ok_only:
        return finished("");
      default:
        break;
    }
    if (command == "Save:") test::write_file(project_, "saved again " + std::to_string(++writes_));
    if (command.rfind("SaveProject2:", 0) == 0)
      test::write_file(quoted_value(command, "Filename"), "version");
    if (command.rfind("Import2:", 0) == 0) ++tracks_;
    if (command == "AddLabel:") labels_.insert(labels_.begin(), "");
    if (command.rfind("SetLabel:", 0) == 0)
      labels_.at(std::stoul(command.substr(16))) = quoted_value(command, "Text");
    return finished("");
  }

 private:
  fs::path project_;
  Behaviour behaviour_;
  int tracks_ = 0;
  int writes_ = 0;
  std::vector<std::string> labels_;
};

// Every file under `folder`, with its size and time, to see what an action wrote.
std::map<std::string, std::string> disk(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST(AudacityActions, EveryActionAgainstEveryBehaviour) {
  test::TempDir dir;
  const fs::path wav = dir / "tone.wav";
  {
    // A short mono WAV the decoder accepts.
    std::string data(4000, '\0');
    std::string header = "RIFF";
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    header += u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(44100) + u32(88200) +
              u16(2) + u16(16) + "data" + u32(data.size());
    test::write_file(wav, header + data);
  }
  const std::vector<std::pair<std::string, LiveActionArgs>> actions = {
      {"save", {}},
      {"save_version", {{"note", "louder"}}},
      {"add_marker", {{"name", "Chorus"}}},
      {"insert_media", {{"path", wav.string()}}},
  };
  const Behaviour behaviours[] = {Behaviour::does_it, Behaviour::ok_only, Behaviour::hangs,
                                  Behaviour::dies,    Behaviour::garbage, Behaviour::switched};
  const std::map<std::string, std::string> claims = {{"save", "Saved"},
                                                     {"save_version", "Saved v002"},
                                                     {"add_marker", "Label added"},
                                                     {"insert_media", "Imported to a new track"}};
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1");
  for (const auto& [action, args] : actions) {
    for (Behaviour behaviour : behaviours) {
      SCOPED_TRACE(action + " when Audacity " + name_of(behaviour));
      test::TempDir music;
      const fs::path harbour = music / "Harbour" / "Sessions" / "Harbour_v001.aup3";
      const fs::path lantern = music / "Lantern" / "Sessions" / "Lantern_v001.aup3";
      test::write_file(harbour, "harbour");
      test::write_file(lantern, "lantern");
      const auto disk_before = disk(music.path());

      ConnectionState& connections = *state.connections;
      // Short bounds, so a hang shows as a wait that ends.
      connections.audacity_waits = {300ms, 600ms, 600ms, 600ms, 600ms};
      const fs::path open = behaviour == Behaviour::switched ? lantern : harbour;
      connections.audacity_front = [&] { return AudacityFront{AudacityFront::Kind::project, open, {}, ""}; };
      test::TempDir pipes;
      const auto paths = test::make_pipes(pipes);
      AudacityModel model(open, behaviour);
      test::FakeAudacity fake(paths, [&](const std::string& command) { return model.answer(command); });
      connections.audacity_pipe = audacity::open_audacity_pipe(paths);

      const auto started = std::chrono::steady_clock::now();
      LiveActionResult result;
      const std::string error =
          test::message_of([&] { result = audacity_action(connections, harbour.string(), action, args); });
      const auto took = std::chrono::steady_clock::now() - started;
      const std::string message = error.empty() ? result.message : error;
      fake.stop();

      // Every wait ends within its bound (the label's tries included).
      EXPECT_LT(took, 8s);
      // Only what was done is claimed, and only then is the answer a success.
      const bool done = behaviour == Behaviour::does_it;
      EXPECT_EQ(error.empty() && result.ok, done) << message;
      EXPECT_EQ(message == claims.at(action), done) << message;
      if (!done) {
        EXPECT_FALSE(result.path) << message;
      }
      const auto disk_after = disk(music.path());
      // Nothing is ever written into the other project's folder, nor under its name.
      for (const auto& [path, bytes] : disk_after) {
        if (path.find("/Lantern/") != std::string::npos) {
          EXPECT_EQ(disk_before.at(path), bytes) << path;
        }
      }
      if (behaviour == Behaviour::switched) {
        EXPECT_EQ(message, "Audacity has Lantern_v001 open now, not Harbour_v001.");
        // Refused before anything acting reached Audacity.
        for (const auto& command : fake.received()) EXPECT_EQ(command.rfind("GetInfo:", 0), 0u) << command;
        EXPECT_EQ(disk_after, disk_before);
      }
      if (behaviour == Behaviour::hangs) {
        EXPECT_EQ(message, "Audacity took the request but didn't answer in time; it may still carry it out");
      }
      if (done && action == "save_version") {
        EXPECT_EQ(result.path, (harbour.parent_path() / "Harbour_v002.aup3").string());
        EXPECT_TRUE(fs::is_regular_file(harbour.parent_path() / "Harbour_v002.aup3"));
      }
      if (!done && action == "save_version") {
        EXPECT_FALSE(fs::exists(harbour.parent_path() / "Harbour_v002.aup3"));
      }
      // The pipe that failed mid-exchange is let go; the next action starts afresh.
      if (behaviour == Behaviour::hangs || behaviour == Behaviour::dies || behaviour == Behaviour::garbage) {
        EXPECT_FALSE(connections.audacity_pipe);
      }
      connections.audacity_pipe.reset();
    }
  }
}

}  // namespace
}  // namespace vellora
