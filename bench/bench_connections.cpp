// The connection monitor's round: with none of the four DAWs it follows running (the idle pass
// the thread makes every 1.5 s, and a whole round), and with our stand-in for Ardour's OSC
// surface present (a round that reuses the cached answer, and one that asks Ardour again).
// Each is given as a ratio to a bare walk of the process list (/proc/*/stat opened, read,
// closed) measured in the same run.
//
//   bench_connections [rounds]   (default 200)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/app_state.h"
#include "app/live/connection_monitor.h"
#include "app/live/connections.h"
#include "app/live/live_state.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"
#include "proc_walk.h"
#include "support/fake_ardour.h"
#include "support/recording_app.h"

namespace fs = std::filesystem;

using bench::bare_walk;
using bench::median;
using bench::time_ms;

int main(int argc, char** argv) {
  using namespace vellora;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path root =
      fs::temp_directory_path() / ("vellora-bench-connections-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  const fs::path session = home / "Songs" / "Night Drive";
  fs::create_directories(session);
  std::ofstream(session / "Night Drive.ardour") << "<Session/>";
  fs::create_directories(home / ".config" / "ardour8");
  std::ofstream(home / ".config" / "ardour8" / "recent") << "Night Drive\n" << session.string() << "\n";
  ::setenv("HOME", home.c_str(), 1);

  test::FakeArdourSurface surface;
  AppState state(root / "data", open_catalogue(root / "data" / "index.sqlite"), "127.0.0.1:1");
  store_setting(state.db, "ardour.oscPort", std::to_string(surface.port()));
  test::RecordingApp app(state);
  Connection db = open_catalogue(root / "data" / "index.sqlite");

  std::vector<double> bare, idle, absent, cached, asking;
  for (int i = 0; i < rounds; ++i) {
    bare.push_back(time_ms([] { bare_walk(); }));
    idle.push_back(time_ms([&] { run_connection_monitor_pass(app, db); }));
    absent.push_back(time_ms([&] { poll_daw_connections(state, db, {}, {}); }));
  }
  poll_daw_connections(state, db, {"ardour"}, {});
  for (int i = 0; i < rounds; ++i) {
    cached.push_back(time_ms([&] { poll_daw_connections(state, db, {"ardour"}, {}); }));
    {
      std::lock_guard lock(state.connections_mutex);
      state.connections->ardour_probe->at -= std::chrono::seconds(10);
    }
    MonitorOutput out;
    asking.push_back(time_ms([&] { out = poll_daw_connections(state, db, {"ardour"}, {}); }));
    if (out.connected.empty() || !out.connected[0].tracks)
      std::fprintf(stderr, "bench: Ardour didn't answer\n");
  }

  const double reference = median(bare);
  std::printf("reference: bare walk of /proc/*/stat %.3f ms (median of %d)\n", reference, rounds);
  auto line = [&](const char* what, const std::vector<double>& times) {
    std::printf("%-58s %.3f ms  ratio %.3f\n", what, median(times), median(times) / reference);
  };
  line("idle pass, none of the four running (releases channels)", idle);
  line("round, none of the four running", absent);
  line("round, Ardour stand-in present, cached answer", cached);
  line("round, Ardour stand-in present, asked over OSC", asking);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
