// Conversion of a large REAPER project (about 50 MB, 100,000 MIDI events) to DAWproject and
// of a large Live set (210 MB of XML by default, about 1,900 tracks of 100 clips; the first
// argument gives mebibytes) to REAPER, each against reading the same input bare in the same
// run; for the Live set the reference is `zcat` of the set to /dev/null. Each conversion runs
// in a child process so its peak memory can be told apart; peak memory is printed against the
// input's size. Asserts nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/convert/ableton_reader.h"
#include "core/convert/convert.h"
#include "core/convert/reaper_writer.h"
#include "support/gzip.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
};

// Runs `body` in a child process: its wall time and the child's peak resident memory.
Run in_child(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return Run{took.count(), usage.ru_maxrss / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Run best_of(int runs, const std::function<void()>& body) {
  Run best;
  best.seconds = 1e30;
  for (int i = 0; i < runs; ++i) {
    Run r = in_child(body);
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string read_bytes(const fs::path& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  char buffer[1 << 16];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// A REAPER project whose bulk is plug-in state, as real ones are, with one long MIDI item.
std::string reaper_project(std::size_t target_bytes, int midi_events) {
  std::string text = "<REAPER_PROJECT 0.1 \"7.0\" 0\n  TEMPO 120 4 4\n  SAMPLERATE 48000 0 0\n";
  text +=
      "  <TRACK\n    NAME Keys\n    <ITEM\n      POSITION 0\n      LENGTH 600\n      <SOURCE MIDI\n"
      "        HASDATA 1 960 QN\n";
  for (int i = 0; i < midi_events / 2; ++i) {
    text += "        E 120 90 3c 60\n        E 120 80 3c 00\n";
  }
  text += "      >\n    >\n  >\n";
  const std::string blob(76, 'A');
  int track = 0;
  while (text.size() < target_bytes) {
    text += "  <TRACK\n    NAME \"Track " + std::to_string(++track) +
            "\"\n    <FXCHAIN\n      <VST \"VST: Synth\" s.so 0\n";
    for (int i = 0; i < 2000; ++i) text += "        " + blob + "\n";
    text +=
        "      >\n    >\n    <ITEM\n      POSITION 1\n      LENGTH 2\n      <SOURCE WAVE\n"
        "        FILE \"Audio/take " +
        std::to_string(track) + ".wav\"\n      >\n    >\n  >\n";
  }
  return text + ">\n";
}

// A Live set of about `target_bytes` of XML: tracks of 100 arrangement MIDI clips of 6 notes.
std::string live_set(std::size_t target_bytes) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n\t<LiveSet>\n\t\t<Tracks>\n";
  int id = 0;
  while (xml.size() < target_bytes) {
    xml += "\t\t\t<MidiTrack Id=\"" + std::to_string(++id) +
           "\">\n\t\t\t\t<TrackGroupId Value=\"-1\" />\n"
           "\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"Track\" />\n\t\t\t\t</Name>\n"
           "\t\t\t\t<DeviceChain>\n\t\t\t\t\t<MainSequencer>\n\t\t\t\t\t\t<ArrangerAutomation>"
           "\n\t\t\t\t\t\t\t<Events>\n";
    for (int c = 0; c < 100; ++c) {
      xml += "\t\t\t\t\t\t\t\t<MidiClip Time=\"" + std::to_string(c * 4) +
             "\">\n"
             "\t\t\t\t\t\t\t\t\t<CurrentStart Value=\"" +
             std::to_string(c * 4) +
             "\" />\n"
             "\t\t\t\t\t\t\t\t\t<CurrentEnd Value=\"" +
             std::to_string(c * 4 + 4) +
             "\" />\n"
             "\t\t\t\t\t\t\t\t\t<Notes>\n\t\t\t\t\t\t\t\t\t\t<KeyTracks>\n\t\t\t\t\t\t\t\t\t\t\t<KeyTrack>\n"
             "\t\t\t\t\t\t\t\t\t\t\t\t<Notes>\n";
      for (int n = 0; n < 6; ++n) {
        xml += "\t\t\t\t\t\t\t\t\t\t\t\t\t<MidiNoteEvent Time=\"" + std::to_string(n * 0.25) +
               "\" Duration=\"0.25\" Velocity=\"100\" IsEnabled=\"true\" />\n";
      }
      xml +=
          "\t\t\t\t\t\t\t\t\t\t\t\t</Notes>\n\t\t\t\t\t\t\t\t\t\t\t\t<MidiKey Value=\"60\" />\n"
          "\t\t\t\t\t\t\t\t\t\t\t</KeyTrack>\n\t\t\t\t\t\t\t\t\t\t</KeyTracks>\n\t\t\t\t\t\t\t\t\t</Notes>\n"
          "\t\t\t\t\t\t\t\t</MidiClip>\n";
    }
    xml +=
        "\t\t\t\t\t\t\t</Events>\n\t\t\t\t\t\t</ArrangerAutomation>\n\t\t\t\t\t</MainSequencer>\n"
        "\t\t\t\t</DeviceChain>\n\t\t\t</MidiTrack>\n";
  }
  return xml + "\t\t</Tracks>\n\t</LiveSet>\n</Ableton>\n";
}

std::string load_average() {
  std::string text = read_bytes("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

void report(const char* what, std::size_t input_bytes, const Run& bare, const Run& converted) {
  double mb = input_bytes / 1e6;
  std::printf("%s: %.1f MB input\n", what, mb);
  std::printf("  bare read      %8.3f s   peak %7.0f MB\n", bare.seconds, bare.peak_mb);
  std::printf("  conversion     %8.3f s   peak %7.0f MB%s\n", converted.seconds, converted.peak_mb,
              converted.ok ? "" : "   (FAILED)");
  std::printf("  time ratio %.1fx of the bare read; peak memory %.1fx the input\n",
              converted.seconds / bare.seconds, converted.peak_mb / mb);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t live_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  fs::path dir = fs::temp_directory_path() / ("vellora-bench-convert-" + std::to_string(getpid()));
  fs::create_directories(dir);

  fs::path rpp = dir / "Big.rpp";
  std::size_t project_bytes = 0;
  {
    // Freed before the runs: a child would otherwise count the parent's copy as its own.
    std::string project = reaper_project(50u << 20, 100000);
    project_bytes = project.size();
    write_bytes(rpp, project);
  }
  Run bare = best_of(3, [&] { (void)read_bytes(rpp); });
  Run converted = best_of(
      3, [&] { run_conversion(rpp, dir / "Big (converted).dawproject", ConvertFormat::Dawproject, false); });
  report("REAPER -> DAWproject", project_bytes, bare, converted);

  fs::path als = dir / "Big.als";
  std::size_t xml_bytes = 0;
  {
    std::string xml = live_set(live_mb << 20);
    xml_bytes = xml.size();
    write_bytes(als, test::gzip_bytes(xml));
  }
  std::size_t cap = xml_bytes + 1;
  Run zcat = best_of(3, [&] {
    std::string command = "zcat '" + als.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
  });
  Run live = best_of(3, [&] {
    // The reader's own cap is below this set's size; the benchmark lifts it to measure.
    ConvertedProject converted_set = read_ableton_set(als, cap);
    std::string text = write_reaper_project(converted_set, 0);
    if (text.empty()) std::abort();
  });
  report("Live set -> REAPER text (reference: zcat)", xml_bytes, zcat, live);
  std::printf("  aim: time ratio <= 3x of zcat, peak memory near 1.3x the input\n");
  std::printf("  load average %s\n", load_average().c_str());

  fs::remove_all(dir);
  return 0;
}
