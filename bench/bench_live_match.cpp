// Finding the open Live set among 500 and 5,000 catalogued sets, as the connection monitor
// does it under its connections lock:
// - the first match, while a reader thread makes the sets' summaries off the lock: the longest
//   single call (the longest the lock is held), and the time until the guess is complete, as a
//   ratio to reading every set's bytes and to parsing every set on one thread;
// - the steady state, every set summarised and Live's status changing at each call: the time of
//   one call as a ratio to the bare SQL of the catalogue query it starts with.
//
//   bench_live_match
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/connect/ableton/ableton_match.h"
#include "support/live_set.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace vellora;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Twenty-four named tracks with a little device XML each: about 40 KB of XML per set.
test::LiveSetContent set_content(int i) {
  test::LiveSetContent set;
  for (int t = 0; t < 24; ++t)
    set.tracks.push_back("Song " + std::to_string(i) + " part " + std::to_string(t));
  set.tracks.push_back("Audio");
  set.tempo = 90 + i % 60;
  set.locators = {"Intro", "Verse " + std::to_string(i), "Drop"};
  set.track_body = "<DeviceChain><Devices>";
  for (int d = 0; d < 6; ++d) {
    set.track_body += "<PluginDevice Id=\"" + std::to_string(d) +
                      "\"><PluginDesc><Vst3PluginInfo><Name Value=\"EQ\"/></Vst3PluginInfo></PluginDesc>"
                      "<ParameterList><PluginFloatParameter><ParameterValue><Manual Value=\"0.5\"/>"
                      "</ParameterValue></PluginFloatParameter></ParameterList></PluginDevice>";
  }
  set.track_body += "</Devices></DeviceChain>";
  return set;
}

AbletonStatus status_of(const test::LiveSetContent& set, const std::string& extra_locator) {
  AbletonStatus status{.bridge = "1", .time = 1, .tempo = set.tempo, .tracks = set.tracks};
  for (const auto& name : set.locators) status.locators.push_back({name, 0.0});
  status.locators.push_back({extra_locator, 64.0});
  return status;
}

void run(const fs::path& root, int count) {
  fs::path folder = root / ("sets" + std::to_string(count));
  Connection db = open_catalogue(folder / "index.sqlite");
  std::vector<std::string> paths;
  {
    db.execute_batch("BEGIN");
    for (int i = 0; i < count; ++i) {
      fs::path path = folder / ("Song " + std::to_string(i)) / ("Song " + std::to_string(i) + ".als");
      test::write_live_set(path, set_content(i));
      SessionRow row;
      row.path = path.string();
      row.daw = "ableton";
      row.name = path.filename().string();
      row.base_name = path.stem().string();
      row.dir = path.parent_path().string();
      row.size = fs::file_size(path);
      row.modified = 1'700'000'000 + i;
      upsert_session(db, row, 1);
      paths.push_back(row.path);
    }
    db.execute_batch("COMMIT");
  }
  int target = count / 3;
  AbletonStatus status = status_of(set_content(target), "Outro");

  // References: every set's bytes read, and every set parsed on one thread.
  auto start = Clock::now();
  size_t bytes = 0;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes += data.size();
  }
  double read_ms = ms_since(start);
  start = Clock::now();
  for (size_t i = 0; i < paths.size(); ++i) read_live_set_summary(paths[i], static_cast<int64_t>(i));
  double parse_ms = ms_since(start);

  // First match: calls as the monitor's rounds make them (here every 10 ms) until complete.
  LiveMatchCache cache;
  LiveSetSummaries sets;
  LiveSetReader reader;
  double longest = 0;
  std::vector<double> durations;
  int calls = 0;
  LiveSetGuess guess;
  start = Clock::now();
  do {
    auto call = Clock::now();
    guess = identify_live_set(status, db, cache, sets, reader);
    double took = ms_since(call);
    longest = std::max(longest, took);
    durations.push_back(took);
    ++calls;
    if (!guess.complete) std::this_thread::sleep_for(10ms);
  } while (!guess.complete);
  double first_ms = ms_since(start);
  bool found = guess.path == paths[static_cast<size_t>(target)] && guess.confident;

  // Steady state: a new signature at each call, so each one matches all sets again.
  const int rounds = 20;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    identify_live_set(status_of(set_content(target), "Outro " + std::to_string(i)), db, cache, sets, reader);
  }
  double steady_ms = ms_since(start) / rounds;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto statement =
        db.prepare("SELECT path, modified FROM sessions WHERE daw = 'ableton' ORDER BY modified DESC");
    size_t n = 0;
    while (statement.step())
      n += statement.column_text(0).size() + static_cast<size_t>(statement.column_int64(1) & 1);
    if (n == 0) std::printf("no rows\n");
  }
  double query_ms = ms_since(start) / rounds;

  std::printf("%5d sets (%.1f MB compressed): first match %s\n", count, bytes / 1e6,
              found ? "found the set, confident" : "WRONG");
  std::sort(durations.begin(), durations.end());
  std::printf("      calls under the lock: longest %.1f ms, median %.1f ms, over %d calls\n", longest,
              durations[durations.size() / 2], calls);
  std::printf(
      "      complete after %.0f ms: %.2fx reading the bytes (%.0f ms), %.2fx parsing on one thread (%.0f "
      "ms)\n",
      first_ms, first_ms / read_ms, read_ms, first_ms / parse_ms, parse_ms);
  std::printf("      steady state %.2f ms a call: %.2fx the bare SQL of its query (%.2f ms)\n", steady_ms,
              steady_ms / query_ms, query_ms);
  while (!reader.idle()) std::this_thread::sleep_for(5ms);
}

}  // namespace

int main() {
  fs::path root = fs::temp_directory_path() / ("bench_live_match_" + std::to_string(::getpid()));
  fs::create_directories(root);
  for (int count : {500, 5000}) run(root, count);
  fs::remove_all(root);
  return 0;
}
