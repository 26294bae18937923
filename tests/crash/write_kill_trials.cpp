// Kill trials of the long writes into the user's folders: a delivery (WAV, FLAC, MP3 and the
// package), a DAWproject conversion to REAPER (audio taken out of the archive) and a REAPER
// conversion to DAWproject with its audio embedded. Each trial starts serve mode, starts the
// write, kills the program with SIGKILL at a random instant, and checks that no file under a
// final name is short; then it starts the program again and checks that no temporary file and
// no unrecorded delivery folder is left. `make kill-trials` runs 30 of each kind, the test suite
// a few.
//
//   vellora_write_kill_trials [--trials N] [--seed S]    (N trials of each kind; 30 by default)
//
// Prints a summary per kind and one line per fault; exits non-zero when any trial failed or
// when no kill of a kind landed before its write answered.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/base/fsutil.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/formats/zip_writer.h"
#include "core/records/folder_meta.h"
#include "support/serve_harness.h"
#include "support/tools.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kProjectId = "44444444-4444-4444-8444-444444444444";
// Trials a kind may add while none of its kills has landed before the write answered.
constexpr int kMoreTrialsForAKillMidway = 10;

std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}

bool is_temporary(const std::string& name) {
  if (name.ends_with(".partial")) return true;
  if (name.starts_with('.') && name.find(".part") != std::string::npos) return true;
  return false;
}

// Every temporary file anywhere under `folder`.
std::vector<fs::path> temporaries_under(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temporary(it->path().filename().string())) found.push_back(it->path());
  }
  return found;
}

struct Tally {
  int trials = 0;
  int killed_midway = 0;  // the write had not answered when the kill came
  int faults = 0;
};

class Trials {
 public:
  explicit Trials(unsigned seed) : random_(seed) {
    home_ = root_ / "home";
    project_ = home_ / "Library" / "Acme" / "Album";
    convert_ = home_ / "Convert";
    ProjectMeta meta;
    meta.id = kProjectId;
    meta.name = "Album";
    meta.client = "Acme";
    meta.category = "Music";
    meta.created_at = "2025-01-01T00:00:00+00:00";
    write_project_meta(project_, meta);
    fs::create_directories(project_ / "Deliverables");
    sox(project_ / "Bounces" / "Night Drive.wav", "synth 40 sine 440 sine 660 fade 0.5 40 0.3 vol 0.3");
    sox(project_ / "Bounces" / "Dawn.wav", "synth 30 pinknoise fade 0.5 30 0.3 vol 0.1");
    fs::path data = home_ / ".local" / "share" / "app.vellora.desktop";
    fs::create_directories(data);
    auto db = open_catalogue(data / "index.sqlite");
    upsert_project(db, project_.string(), meta, 1);

    // Audio that deflates a little and takes a while to inflate and write.
    sox(convert_ / "Audio" / "kick.wav", "synth 120 whitenoise vol 0.5");
    sox(convert_ / "Audio" / "pad.wav", "synth 90 pinknoise vol 0.3");
    kick_ = read_file(convert_ / "Audio" / "kick.wav");
    pad_ = read_file(convert_ / "Audio" / "pad.wav");
    {
      ZipWriter zip(convert_ / "Beat.dawproject");
      zip.add("project.xml", R"(<Project><Structure><Track id="t"/></Structure><Arrangement>
        <Lanes track="t"><Clips>
        <Clip time="0" duration="1"><Audio><File path="audio/kick.wav"/></Audio></Clip>
        <Clip time="1" duration="1"><Audio><File path="audio/pad.wav"/></Audio></Clip>
        </Clips></Lanes></Arrangement></Project>)");
      zip.add("audio/kick.wav", kick_);
      zip.add("audio/pad.wav", pad_);
      zip.finish();
    }
    write_file(convert_ / "Song.rpp",
               "<REAPER_PROJECT 0.1 \"7.0\" 0\n  TEMPO 120 4 4\n  <TRACK\n    NAME Bass\n"
               "    <ITEM\n      POSITION 0\n      LENGTH 2\n      <SOURCE WAVE\n        FILE \"" +
                   (convert_ / "Audio" / "kick.wav").string() +
                   "\"\n      >\n    >\n    <ITEM\n      POSITION 2\n      LENGTH 2\n"
                   "      <SOURCE WAVE\n        FILE \"" +
                   (convert_ / "Audio" / "pad.wav").string() + "\"\n      >\n    >\n  >\n>\n");
  }

  int run(int trials) {
    struct Kind {
      const char* name;
      std::function<HttpResult(ServeProcess&)> start;
      std::function<void(std::vector<std::string>&)> check_outputs;
      std::function<void(ServeProcess&, std::vector<std::string>&)> check_after_start;
    };
    std::string spec_id;
    {
      ServeProcess app(ServeOptions{home_, {}});
      json spec = {
          {"id", ""},
          {"name", "Master"},
          {"items", json::array({{{"label", "WAV"}, {"format", "wav"}, {"sampleRate", 96000}, {"bits", 24}},
                                 {{"label", "CD"}, {"format", "flac"}, {"sampleRate", 44100}, {"bits", 16}},
                                 {{"label", "MP3"}, {"format", "mp3"}, {"kbps", 320}}})},
          {"zip", true}};
      auto saved = app.invoke("deliver_save_spec", {{"spec", spec}});
      spec_id = saved.json()["id"];
      if (!app.invoke("deliver_info").json()["mp3"].get<bool>()) {
        std::cerr << "no MP3 encoder, so the delivery's MP3 can't be tried: libmp3lame0 is missing "
                     "(scripts/install-deps installs it)\n";
        return 1;
      }
    }
    json sources = json::array({{{"path", (project_ / "Bounces" / "Night Drive.wav").string()},
                                 {"kind", "mix"},
                                 {"title", "Night Drive"},
                                 {"number", "01"},
                                 {"stem", nullptr}},
                                {{"path", (project_ / "Bounces" / "Dawn.wav").string()},
                                 {"kind", "mix"},
                                 {"title", "Dawn"},
                                 {"number", "02"},
                                 {"stem", nullptr}}});

    std::vector<Kind> kinds = {
        {"delivery",
         [&](ServeProcess& app) {
           return app.invoke("deliver_run",
                             {{"projectId", kProjectId}, {"specId", spec_id}, {"sources", sources}});
         },
         [&](std::vector<std::string>& faults) { check_delivery_outputs(faults); },
         [&](ServeProcess& app, std::vector<std::string>& faults) { check_delivery_folders(app, faults); }},
        {"DAWproject to REAPER",
         [&](ServeProcess& app) {
           return app.invoke(
               "convert_project",
               {{"path", (convert_ / "Beat.dawproject").string()}, {"to", "reaper"}, {"embedAudio", true}});
         },
         [&](std::vector<std::string>& faults) { check_conversion_outputs(faults); },
         [&](ServeProcess&, std::vector<std::string>&) {}},
        {"REAPER to DAWproject",
         [&](ServeProcess& app) {
           return app.invoke(
               "convert_project",
               {{"path", (convert_ / "Song.rpp").string()}, {"to", "dawproject"}, {"embedAudio", true}});
         },
         [&](std::vector<std::string>& faults) { check_conversion_outputs(faults); },
         [&](ServeProcess&, std::vector<std::string>&) {}},
    };

    int failed = 0;
    for (const Kind& kind : kinds) {
      // One whole run first, for the time a run takes and the files it makes.
      double full_seconds = 0;
      {
        ServeProcess app(ServeOptions{home_, {}});
        auto began = Clock::now();
        HttpResult r = kind.start(app);
        full_seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (r.status != 200) {
          std::cerr << kind.name << ": the whole run failed: " << r.body << "\n";
          return 1;
        }
        remember_whole_outputs();
      }
      Tally tally;
      std::uniform_real_distribution<double> instant(0.0, full_seconds * 1.1);
      // A kind whose kills all came after the answer tried nothing: while none has landed before
      // it, further trials kill in the run's first half, up to a bound.
      std::uniform_real_distribution<double> early(0.0, full_seconds * 0.5);
      const int bound = trials + kMoreTrialsForAKillMidway;
      for (int t = 0; t < trials || (tally.killed_midway == 0 && t < bound); ++t) {
        std::vector<std::string> faults;
        bool answered = false;
        {
          ServeProcess app(ServeOptions{home_, {}});
          std::thread call([&] {
            try {
              kind.start(app);
              answered = true;
            } catch (const std::exception&) {
              // The connection died with the program.
            }
          });
          std::this_thread::sleep_for(
              std::chrono::duration<double>(t < trials ? instant(random_) : early(random_)));
          app.stop(SIGKILL);
          call.join();
        }
        kind.check_outputs(faults);
        {
          ServeProcess app(ServeOptions{home_, {}});
          for (const fs::path& left : temporaries_under(home_ / "Library"))
            faults.push_back("left " + left.string());
          for (const fs::path& left : temporaries_under(convert_)) faults.push_back("left " + left.string());
          kind.check_after_start(app, faults);
        }
        ++tally.trials;
        if (!answered) ++tally.killed_midway;
        if (!faults.empty()) ++tally.faults;
        for (const std::string& f : faults) std::cout << kind.name << " trial " << t << ": " << f << "\n";
        clear_outputs();
      }
      std::printf("%s: %d trials, %d killed before the answer, %d with faults (a whole run took %.1f s)\n",
                  kind.name, tally.trials, tally.killed_midway, tally.faults, full_seconds);
      failed += tally.faults;
      if (tally.killed_midway == 0) {
        std::cout << kind.name << ": no kill came before the answer in " << tally.trials << " trials\n";
        ++failed;
      }
    }
    return failed == 0 ? 0 : 1;
  }

 private:
  void sox(const fs::path& out, const std::string& effects) {
    fs::create_directories(out.parent_path());
    std::string cmd = "sox -n -r 48000 -b 24 -c 2 " + q(out) + " " + effects + " 2>&1";
    if (run_command(cmd).status != 0) throw std::runtime_error("sox failed: " + cmd);
  }

  // The bytes of every rendered file of the whole run, by file name.
  void remember_whole_outputs() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(project_ / "Deliverables", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string ext = it->path().extension().string();
      if (ext == ".wav" || ext == ".flac" || ext == ".mp3")
        whole_[it->path().filename()] = read_file(it->path());
    }
    clear_outputs();
  }

  void check_delivery_outputs(std::vector<std::string>& faults) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(project_ / "Deliverables", ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path& p = it->path();
      std::string ext = p.extension().string();
      if (is_temporary(p.filename().string())) continue;
      if (ext == ".wav" || ext == ".flac" || ext == ".mp3") {
        auto whole = whole_.find(p.filename());
        if (whole == whole_.end() || read_file(p) != whole->second)
          faults.push_back("short or changed " + p.string());
      } else if (ext == ".zip") {
        if (run_command("unzip -tqq " + q(p) + " >/dev/null 2>&1").status != 0)
          faults.push_back("broken " + p.string());
      }
    }
  }

  // After a start, every folder of a run is one that a delivery record names.
  void check_delivery_folders(ServeProcess& app, std::vector<std::string>& faults) {
    std::set<std::string> recorded;
    for (const auto& d : app.invoke("deliveries_list", {{"projectId", kProjectId}}).json())
      recorded.insert(d["folder"]);
    for (const auto& e : fs::directory_iterator(project_ / "Deliverables")) {
      if (e.is_directory() && !recorded.count(e.path().string()))
        faults.push_back("unrecorded " + e.path().string());
    }
  }

  void check_conversion_outputs(std::vector<std::string>& faults) {
    for (const auto& e : fs::directory_iterator(convert_)) {
      std::string name = e.path().filename().string();
      if (name.find("(converted") == std::string::npos || is_temporary(name)) continue;
      if (name.ends_with(".rpp")) {
        std::string text = read_file(e.path());
        if (!text.ends_with(">\n")) faults.push_back("short " + e.path().string());
      } else if (run_command("unzip -tqq " + q(e.path()) + " >/dev/null 2>&1").status != 0) {
        faults.push_back("broken " + e.path().string());
      }
    }
    std::error_code ec;
    for (fs::directory_iterator it(convert_ / "Media", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_temporary(name)) continue;
      const std::string& whole = name.starts_with("kick") ? kick_ : pad_;
      if (read_file(it->path()) != whole) faults.push_back("short " + it->path().string());
    }
  }

  void clear_outputs() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(project_ / "Deliverables")) fs::remove_all(e.path(), ec);
    fs::remove_all(convert_ / "Media", ec);
    for (const auto& e : fs::directory_iterator(convert_)) {
      if (e.path().filename().string().find("(converted") != std::string::npos) fs::remove_all(e.path(), ec);
    }
    fs::remove_all(home_ / ".local" / "share" / "Trash", ec);
  }

  TempDir root_;
  fs::path home_, project_, convert_;
  std::string kick_, pad_;
  std::map<std::string, std::string> whole_;
  std::mt19937 random_;
};

}  // namespace
}  // namespace vellora::test

int main(int argc, char** argv) {
  int trials = 30;
  unsigned seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--trials") trials = std::stoi(argv[i + 1]);
    if (flag == "--seed") seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
  }
  std::printf("seed %u\n", seed);
  try {
    return vellora::test::Trials(seed).run(trials);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
