#pragma once
// A library of real-shaped sessions for the benchmarks of start-up and restart: projects with
// a record, saved versions of REAPER projects with items and media, Ableton Live sets, Ardour
// sessions with snapshots, and an audio folder. Generated once into a folder beside the
// benchmark programs and kept there: writing 110,000 sessions takes a while.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/random.h"
#include "core/records/project_meta.h"
#include "support/gzip.h"
#include "support/live_set.h"

namespace bench {

// The folder the benchmark programs live in (the build folder's bench/).
inline std::filesystem::path programs_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

namespace library_detail {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A REAPER project as REAPER 7 writes it, cut down: a header, tracks with items whose sources
// are the project's own takes and a shared sample folder.
inline std::string reaper_project(int project, int song, int version) {
  std::string text = "<REAPER_PROJECT 0.1 \"7.0/linux-x86_64\" 1700000000\n  RIPPLE 0\n  TEMPO " +
                     std::to_string(90 + song * 7) +
                     " 4 4\n  SAMPLERATE 48000 0 0\n  RECORD_PATH Audio \"\"\n";
  for (int track = 0; track < 4; ++track) {
    text += "  <TRACK {" + std::to_string(project) + "-" + std::to_string(track) + "}\n    NAME \"Track " +
            std::to_string(track + 1) + "\"\n    VOLPAN 1 0 -1 -1 1\n";
    for (int item = 0; item < 3; ++item) {
      text += "    <ITEM\n      POSITION " + std::to_string(item * 8) +
              "\n      LENGTH 8\n      NAME \"take " + std::to_string(item) + "\"\n      <SOURCE WAVE\n";
      if (item == 2) {
        text += "        FILE \"/Samples/Drums/hit " + std::to_string((project + track) % 500) + ".wav\"\n";
      } else {
        text += "        FILE \"Audio/Song " + std::to_string(song) + " take " +
                std::to_string(track * 3 + item) + ".wav\"\n";
      }
      text += "      >\n    >\n";
    }
    text += "  >\n";
  }
  text += "  <MARKER 1 16 \"Verse v" + std::to_string(version) + "\" 0\n>\n";
  return text + ">\n";
}

inline std::string ardour_session(const std::string& name) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"7003\" name=\"" + name +
                    "\" sample-rate=\"48000\">\n  <Sources>\n";
  for (int i = 0; i < 6; ++i) {
    doc += "    <Source name=\"Audio " + std::to_string(i + 1) + "-1.wav\" type=\"audio\"/>\n";
  }
  doc +=
      "  </Sources>\n  <Locations>\n    <Location name=\"session\" start=\"0\" end=\"96000000\" "
      "flags=\"IsSessionRange\"/>\n  </Locations>\n  <Routes>\n";
  for (int i = 0; i < 6; ++i) {
    doc += "    <Route name=\"Audio " + std::to_string(i + 1) + "\">\n      <PresentationInfo order=\"" +
           std::to_string(i) +
           "\" flags=\"AudioTrack,OrderSet\"/>\n      <Processor name=\"ACE Compressor\" type=\"lv2\"/>\n"
           "    </Route>\n";
  }
  return doc + "  </Routes>\n  <TempoMap><Tempos><Tempo npm=\"120\"/></Tempos></TempoMap>\n</Session>\n";
}

}  // namespace library_detail

// Sessions per project: 4 songs in 4 saved versions each (REAPER), 2 Live sets and an Ardour
// session with one snapshot, in four folders and a record.
inline constexpr int kSessionsPerProject = 20;

// Writes a library of `sessions` sessions (a multiple of kSessionsPerProject) into `root`, unless
// a complete one of that size is there already; says on standard error when it writes.
inline void ensure_session_library(const std::filesystem::path& root, int sessions) {
  namespace fs = std::filesystem;
  using namespace library_detail;
  fs::path done = root / ".complete";
  std::string stamp = "sessions " + std::to_string(sessions) + " shape 1\n";
  {
    std::ifstream in(done);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text == stamp) return;
  }
  std::fprintf(stderr, "writing a library of %d sessions into %s (kept for the next run)\n", sessions,
               root.c_str());
  fs::remove_all(root);
  std::string live_track_body =
      "<DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Time=\"0\">"
      "<SampleRef><FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/Recorded/"
      "Audio 1.wav\" /><Path Value=\"\" /></FileRef></SampleRef></AudioClip></Events>"
      "</ArrangerAutomation></Sample></MainSequencer></DeviceChain>";
  for (int p = 0; p * kSessionsPerProject < sessions; ++p) {
    fs::path project = root / ("Client " + std::to_string(p / 50)) / ("Project " + std::to_string(p));
    vellora::ProjectMeta meta;
    meta.id = vellora::uuid_v4();
    meta.name = "Project " + std::to_string(p);
    meta.sessions_folder = "Sessions";
    fs::create_directories(project / ".vellora");
    write_bytes(project / ".vellora" / "project.json", vellora::project_meta_pretty(meta));
    fs::create_directories(project / "Sessions");
    for (int song = 0; song < 4; ++song) {
      for (int v = 1; v <= 4; ++v) {
        write_bytes(
            project / "Sessions" / ("Song " + std::to_string(song) + "_v" + std::to_string(v) + ".rpp"),
            reaper_project(p, song, v));
      }
    }
    fs::path live = project / "Live Sets Project";
    fs::create_directories(live);
    for (int s = 0; s < 2; ++s) {
      vellora::test::LiveSetContent set;
      set.tracks = {"Drums", "Bass", "Keys", "Vocal"};
      set.locators = {"Intro", "Chorus"};
      set.track_body = live_track_body;
      write_bytes(live / ("Idea " + std::to_string(s) + ".als"),
                  vellora::test::gzip_bytes(vellora::test::live_set_xml(set)));
    }
    fs::path ardour = project / "Ardour Mix";
    fs::create_directories(ardour);
    write_bytes(ardour / "Ardour Mix.ardour", ardour_session("Ardour Mix"));
    write_bytes(ardour / "Ardour Mix (mix 2).ardour", ardour_session("Ardour Mix"));
    fs::create_directories(project / "Audio");
    for (int take = 0; take < 4; ++take) {
      write_bytes(project / "Audio" / ("Song 0 take " + std::to_string(take) + ".wav"), "RIFF");
    }
  }
  write_bytes(done, stamp);
}

}  // namespace bench
