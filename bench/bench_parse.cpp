// Parse throughput of the REAPER, Ableton Live and Ardour readers on large generated
// sessions, each against the cost of just reading (and for the Live set, gunzipping)
// the same bytes in the same run. Prints MB/s and the ratio; asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/parse_cache.h"
#include "core/parse/dispatch.h"
#include "core/parse/reaper.h"
#include "core/parse/xml_sessions.h"
#include "support/gzip.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

// The best of a few runs, in seconds.
double best_of(int runs, const std::function<void()>& body) {
  // Other work on the machine can only lengthen a run, so the smallest time is the nearest to the
  // code's own cost. `runs` has to be at least 1: with 0 the body is not called and 1e30 seconds
  // comes back as the result.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The stream is closed when the function returns, so the bytes have left its buffer before a
// caller times a read or changes the file's modification time. An existing file at `path` is
// replaced.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gunzips a file through a 32 KiB buffer into memory: the reference for the Live reader.
std::size_t gunzip_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  // The zeroed struct gives zlib its default allocator, and leaves `avail_in` at 0 so that the
  // first pass of the loop reads from the file.
  z_stream s{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; with plain MAX_WBITS
  // it would look for a zlib header and reject the file.
  inflateInit2(&s, 16 + MAX_WBITS);
  std::string out;
  unsigned char in[32768], buf[32768];
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (s.avail_in == 0) {
      ssize_t n = ::read(fd, in, sizeof in);
      // End of file or a read error before Z_STREAM_END stops the loop here, and the size returned
      // is then that of the part unpacked so far.
      if (n <= 0) break;
      s.next_in = in;
      s.avail_in = static_cast<uInt>(n);
    }
    s.next_out = buf;
    s.avail_out = sizeof buf;
    result = inflate(&s, Z_NO_FLUSH);
    // Z_BUF_ERROR means only that this call could make no progress with the input and room it had,
    // so the loop goes on with a fresh output buffer and, if the input is used up, another read.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
    // `avail_out` is the room left over, so the difference is what this pass produced: with 768
    // bytes left of 32768, 32000 are appended.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - s.avail_out);
  }
  inflateEnd(&s);
  ::close(fd);
  return out.size();
}

// Builds REAPER text from 200 markers and then whole tracks, each with a plug-in, an envelope of
// 40 points and up to 12 items. `lines_wanted` is a threshold, not an exact length: it is tested
// before each track and each item, so a track once begun still gets its plug-in, envelope and
// closing line.
std::string make_rpp(std::size_t lines_wanted) {
  std::string t = "<REAPER_PROJECT 0.1 \"7.0/linux\" 1700000000\n  TEMPO 124 4 4\n  SAMPLERATE 48000 0 0\n";
  std::size_t lines = 3, track = 0, item = 0;
  for (int m = 0; m < 200; ++m, ++lines)
    t += "  MARKER " + std::to_string(m) + " " + std::to_string(m * 7.5) + " \"Marker " + std::to_string(m) +
         "\" 0\n";
  while (lines < lines_wanted) {
    t += "  <TRACK {" + std::to_string(track) + "}\n    NAME \"Track " + std::to_string(track) +
         "\"\n    VOLPAN 1 0 -1 -1 1\n    <FXCHAIN\n      <VST \"VST: ReaComp (Cockos)\" reacomp.vst.so 0 "
         "\"\" 1919247213\n"
         "        bWNlcgAAAAAAAAAAAgAAAAEAAAAAAAAAAgAAAAAAAAACAAAAAQAAAAAAAAACAAAAAAAAAA==\n      >\n    >\n"
         "    <VOLENV2\n";
    lines += 10;
    for (int p = 0; p < 40; ++p, ++lines) t += "      PT " + std::to_string(p * 0.25) + " 0.7071 0\n";
    t += "    >\n";
    ++lines;
    // `item` runs on across tracks, so positions and take names do not repeat, while the file
    // number wraps at 3000: item 3001 is named "take 3001.wav" and refers to "Audio/take 1.wav". A
    // large project therefore names at most 3000 different files.
    for (int i = 0; i < 12 && lines < lines_wanted; ++i, ++item) {
      t += "    <ITEM\n      POSITION " + std::to_string(item * 1.5) +
           "\n      LENGTH 4.25\n      NAME \"take " + std::to_string(item) +
           ".wav\"\n      <SOURCE WAVE\n        FILE \"Audio/take " + std::to_string(item % 3000) +
           ".wav\"\n      >\n    >\n";
      lines += 8;
    }
    t += "  >\n";
    ++lines;
    ++track;
  }
  t += ">\n";
  return t;
}

// Builds the XML of a Live set, not yet gzipped. The size is tested only between tracks, so the
// result runs past `bytes_wanted` by as much as one track and the closing part. Each track holds 4
// devices of 30 parameters, 120 in all, and 20 clips.
std::string make_live_set(std::size_t bytes_wanted) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\" MinorVersion=\"12.0_12049\">\n"
      "\t<LiveSet>\n\t\t<Tracks>\n";
  int track = 0;
  while (t.size() < bytes_wanted) {
    t += "\t\t\t<AudioTrack Id=\"" + std::to_string(track) +
         "\">\n\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"Audio " + std::to_string(track) +
         "\" />\n\t\t\t\t</Name>\n\t\t\t\t<DeviceChain>\n";
    for (int d = 0; d < 4; ++d) {
      t += "\t\t\t\t\t<PluginDevice Id=\"" + std::to_string(d) +
           "\">\n\t\t\t\t\t\t<PluginDesc><Vst3PluginInfo Id=\"0\"><Name Value=\"Pro-Q " + std::to_string(d) +
           "\" /></Vst3PluginInfo></PluginDesc>\n";
      for (int p = 0; p < 30; ++p) {
        t += "\t\t\t\t\t\t<PluginFloatParameter Id=\"" + std::to_string(p) +
             "\">\n\t\t\t\t\t\t\t<ParameterName Value=\"Param\" />\n\t\t\t\t\t\t\t<ParameterValue>\n"
             "\t\t\t\t\t\t\t\t<Manual Value=\"0.5\" />\n\t\t\t\t\t\t\t\t<AutomationTarget Id=\"" +
             std::to_string(track * 1000 + p) +
             "\">\n\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n"
             "\t\t\t\t\t\t\t\t</AutomationTarget>\n\t\t\t\t\t\t\t</ParameterValue>\n\t\t\t\t\t\t</"
             "PluginFloatParameter>\n";
      }
      t += "\t\t\t\t\t</PluginDevice>\n";
    }
    // The clip number restarts with each track, so however long the set grows it refers to the
    // same 20 recordings, take 0 to take 19.
    for (int c = 0; c < 20; ++c) {
      t += "\t\t\t\t\t<AudioClip Id=\"" + std::to_string(c) + "\" Time=\"" + std::to_string(c * 16) +
           "\">\n\t\t\t\t\t\t<SampleRef>\n\t\t\t\t\t\t\t<FileRef>\n\t\t\t\t\t\t\t\t<RelativePathType "
           "Value=\"3\" />\n"
           "\t\t\t\t\t\t\t\t<RelativePath Value=\"Samples/Recorded/take " +
           std::to_string(c) +
           ".wav\" />\n\t\t\t\t\t\t\t\t<Path Value=\"/Users/me/Music/Set Project/Samples/Recorded/take " +
           std::to_string(c) +
           ".wav\" />\n\t\t\t\t\t\t\t</FileRef>\n\t\t\t\t\t\t</SampleRef>\n\t\t\t\t\t</AudioClip>\n";
    }
    t += "\t\t\t\t</DeviceChain>\n\t\t\t</AudioTrack>\n";
    ++track;
  }
  // Locators and tempo come after the tracks, so a reader going from front to back meets them only
  // once it has passed the whole track list.
  t += "\t\t</Tracks>\n\t\t<Locators><Locators><Locator Id=\"0\"><Time Value=\"32\" /><Name Value=\"Drop\" "
       "/></Locator>"
       "</Locators></Locators>\n\t\t<MasterTrack><DeviceChain><Mixer><Tempo><Manual Value=\"124\" "
       "/></Tempo></Mixer>"
       "</DeviceChain></MasterTrack>\n\t</LiveSet>\n</Ableton>\n";
  return t;
}

// Builds an Ardour session: 2000 sources and 200 marks first, then routes until the text reaches
// `bytes_wanted`. The fixed part counts towards that size, and the last route is finished even
// when it goes past it.
std::string make_ardour(std::size_t bytes_wanted) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"7003\" name=\"Big\" "
      "sample-rate=\"48000\">\n"
      "  <Sources>\n";
  for (int s = 0; s < 2000; ++s) {
    t += "    <Source name=\"Audio " + std::to_string(s) + "-1.wav\" type=\"audio\" flags=\"\" id=\"" +
         std::to_string(s) + "\" captured-for=\"Audio\" channel=\"0\" origin=\"\" gain=\"1\"/>\n";
  }
  t += "  </Sources>\n  <Locations>\n";
  for (int l = 0; l < 200; ++l) {
    // The session's tempo map declares 282240000 superclocks a second, so mark `l` stands at `l`
    // seconds. The LL is needed: from mark 8 on the product, 2257920000, no longer fits a 32-bit
    // int.
    t += "    <Location id=\"" + std::to_string(l) + "\" name=\"mark" + std::to_string(l) + "\" start=\"a" +
         std::to_string(l * 282240000LL) + "\" end=\"a" + std::to_string(l * 282240000LL) +
         "\" flags=\"IsMark\"/>\n";
  }
  t += "  </Locations>\n  <Routes>\n";
  int route = 0;
  while (t.size() < bytes_wanted) {
    t += "    <Route version=\"7003\" id=\"" + std::to_string(route) + "\" name=\"Audio " +
         std::to_string(route) + "\" default-type=\"audio\">\n      <PresentationInfo order=\"" +
         std::to_string(route) + "\" flags=\"AudioTrack,OrderSet\"/>\n";
    for (int p = 0; p < 3; ++p) {
      t += "      <Processor id=\"" + std::to_string(route * 10 + p) +
           "\" name=\"ACE Compressor\" active=\"1\" type=\"lv2\">\n"
           "        <Automation>\n          <AutomationList automation-id=\"parameter-1\" id=\"1\" "
           "interpolation-style=\"Linear\" state=\"Play\">\n"
           "            <events>";
      // With three processors a route carries 1200 automation points, which make up most of its
      // text.
      for (int e = 0; e < 400; ++e) t += std::to_string(e * 480) + " 0." + std::to_string(e % 10) + "\n";
      t += "</events>\n          </AutomationList>\n        </Automation>\n      </Processor>\n";
    }
    t += "    </Route>\n";
    ++route;
  }
  t += "  </Routes>\n  <TempoMap superclocks-per-second=\"282240000\"><Tempos><Tempo "
       "npm=\"120\"/></Tempos></TempoMap>\n"
       "</Session>\n";
  return t;
}

void report(const char* what, std::size_t bytes, double parse_secs, const char* reference,
            double reference_secs) {
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-34s %8.1f MB  %8.1f MB/s   %s %8.1f MB/s   ratio %.2fx\n", what, mb, mb / parse_secs,
              reference, mb / reference_secs, parse_secs / reference_secs);
}

// The 50 MB REAPER case: a project the size of a long film mix, against `cat` reading the
// same file. `kept`, when given, is where the project is written once and reused, so that a
// profile of repeated runs shows the reader rather than the making of its input.
void film_project(const fs::path& dir, int runs, const fs::path& kept) {
  fs::path path = kept.empty() ? dir / "Film.rpp" : kept;
  // A kept file that already exists is used as it is, whatever its length, which is why the size
  // is taken from the file below. Its modification time is still changed on every run.
  if (kept.empty() || !fs::exists(kept)) write_bytes(path, make_rpp(2200000));
  // Saved a minute ago: the cache stores only sessions whose time has settled.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  std::size_t size = fs::file_size(path);
  std::string command = "cat '" + path.string() + "' > /dev/null";
  // This time includes starting a shell and `cat` itself. A failed command is reported but its
  // time still counts.
  double cat = best_of(runs, [&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
  });
  double whole = best_of(runs, [&] { (void)parse_session_file(0, path.string()); });
  // Read once outside the timed body, so that the next figure holds the parser's work alone.
  std::string text = read_session_bytes(path.string(), "reading ");
  double reader = best_of(runs, [&] { (void)parse_reaper_project(text, path.parent_path()); });
  std::printf("REAPER project of %.0f MB (aim >= 500 MB/s)\n", static_cast<double>(size) / 1e6);
  report("  read + decode + parse", size, whole, "cat", cat);
  report("  reader alone (text in memory)", size, reader, "cat", cat);

  // The parse cache: a hit (the stored summary handed on as stored) against the parse above,
  // and against reading the stored summary and writing it again, as a hit did before.
  ConnectionPool pool;
  fs::path db_path = dir / "cache.sqlite";
  // The database lies in this run's new folder, so this first, untimed call has to parse the file
  // and store its summary; the timed calls after it can then find it.
  std::string stored = parse_session_cached(pool, db_path, path.string(), Daw::reaper);
  double hit = best_of(runs, [&] { (void)parse_session_cached(pool, db_path, path.string(), Daw::reaper); });
  // Works on the summary in memory, without the database. The dereference relies on the stored
  // text being readable as a summary.
  double rewrite = best_of(runs, [&] { (void)summary_json_text(*read_summary_json(stored)); });
  std::printf("  parse-cache hit (summary %.0f KB)     %8.2f ms   ratio to the parse %.3fx (aim <= 0.2x)\n",
              static_cast<double>(stored.size()) / 1e3, hit * 1e3, hit / whole);
  std::printf("  reading the summary and writing it again %8.2f ms   ratio to the parse %.3fx\n",
              rewrite * 1e3, rewrite / whole);
}

}  // namespace

// With "--reaper-only [KEPT.rpp] [RUNS]" only the 50 MB REAPER case runs.
int main(int argc, char** argv) {
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/vellora-bench-parse-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path dir = pattern;
  const int runs = 5;
  if (argc > 1 && std::string_view(argv[1]) == "--reaper-only") {
    // The arguments go by position: a run count can be given only after a path, and an empty path
    // makes the project in the temporary folder.
    film_project(dir, argc > 3 ? std::atoi(argv[3]) : runs, argc > 2 ? fs::path(argv[2]) : fs::path());
    // A kept project outside `dir` survives this, ready for the next run.
    fs::remove_all(dir);
    return 0;
  }

  {
    // The block frees this text before the film case builds its larger one.
    std::string rpp = make_rpp(500000);
    fs::path path = dir / "Big.rpp";
    write_bytes(path, rpp);
    std::size_t tracks = 0;
    double read = best_of(runs, [&] { (void)read_session_bytes(path.string(), "reading "); });
    // The count is taken from the timed parse itself, and the dereference relies on the reader
    // having set it.
    double whole = best_of(runs, [&] { tracks = *parse_session_file(0, path.string()).track_count; });
    double reader = best_of(runs, [&] { (void)parse_reaper_project(rpp, dir); });
    std::printf("REAPER project: 500000 lines, %zu tracks\n", tracks);
    report("  read + decode + parse", rpp.size(), whole, "read", read);
    report("  reader alone (text in memory)", rpp.size(), reader, "read", read);
  }
  film_project(dir, runs, {});
  {
    std::string xml = make_live_set(100000000);
    fs::path path = dir / "Big.als";
    write_bytes(path, vellora::test::gzip_bytes(xml, 6));
    std::size_t tracks = 0;
    double gunzip = best_of(3, [&] { (void)gunzip_file(path); });
    double whole = best_of(3, [&] { tracks = *parse_live_set(path, dir).track_count; });
    double reader = best_of(3, [&] { (void)parse_live_set_xml(xml, dir); });
    std::printf("Ableton Live set: %zu tracks, %.1f MB gzipped\n", tracks,
                static_cast<double>(fs::file_size(path)) / 1e6);
    // The size passed is that of the unpacked XML for both figures, so the speeds are in bytes of
    // XML, not in bytes of the gzipped file printed above.
    report("  gunzip + parse", xml.size(), whole, "gunzip", gunzip);
    // The reader's time has no unpacking in it here, so this ratio sets parsing against gunzipping
    // and can fall below 1.
    report("  reader alone (XML in memory)", xml.size(), reader, "gunzip", gunzip);
  }
  {
    std::string xml = make_ardour(50000000);
    fs::path path = dir / "Big.ardour";
    write_bytes(path, xml);
    std::size_t tracks = 0;
    double read = best_of(runs, [&] { (void)read_session_bytes(path.string(), "opening "); });
    double whole = best_of(runs, [&] { tracks = *parse_session_file(4, path.string()).track_count; });
    std::printf("Ardour session: %zu tracks\n", tracks);
    report("  read + parse", xml.size(), whole, "read", read);
  }
  fs::remove_all(dir);
  return 0;
}
