// The project list at a producer's scale, 3,000 projects holding 100,000 sessions, through serve
// mode: the median call beside the same reply bytes sent by a trivial loopback server (the
// floor), taking turns in the same run; then the same after one session changed before each call
// (the list brings its figures up to date from the change log), and the first call of a freshly
// started server (which reads every session once). Prints milliseconds, the ratios and the load
// average; asserts nothing.

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/album_projects.h"
#include "bench/serve_process.h"
#include "core/base/clock.h"
#include "core/base/json_writer.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vellora;

constexpr int kProjects = 3000;
constexpr int kSessions = 100000;
constexpr int kRounds = 41;

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The album projects, their sessions saved over the last 120
// days (about a third of them inside the activity strip), in three DAWs.
void generate(Connection& db) {
  int64_t now = unix_now();
  db.execute_batch("BEGIN");
  for (int p = 0; p < kProjects; ++p) {
    upsert_project(db, bench::album_folder(p), bench::album_project(p), 1);
  }
  for (int s = 0; s < kSessions; ++s) {
    int p = s % kProjects;
    int unit = (s / kProjects) % 5;
    SessionRow row;
    row.dir = "/library/Client " + std::to_string(p % 300) + "/Project " + std::to_string(p) + "/Sessions/0" +
              std::to_string(unit + 1) + " Song";
    row.base_name = "Song " + std::to_string(unit);
    row.version = static_cast<uint32_t>(s / kProjects + 1);
    row.name = row.base_name + " v" + std::to_string(*row.version) + ".rpp";
    row.path = row.dir + "/" + row.name;
    row.daw = s % 5 == 0 ? "ableton" : (s % 7 == 0 ? "ardour" : "reaper");
    row.size = 123456;
    row.modified = now - static_cast<int64_t>(s) * 104;
    row.project_id = "project-" + std::to_string(p);
    row.unit_folder = "0" + std::to_string(unit + 1) + " Song";
    upsert_session(db, row, 1);
  }
  db.execute_batch("COMMIT");
  db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main() {
  fs::path home = fs::temp_directory_path() / ("vellora-bench-project-list-" + std::to_string(::getpid()));
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::create_directories(data);
  {
    auto db = open_catalogue(data / "index.sqlite");
    generate(db);

    // The floor answers the same request with stored bytes, so one client measures both.
    std::string floor_body;
    httplib::Server floor;
    floor.set_tcp_nodelay(true);
    // One kept-alive connection for every call, as the client keeps to serve mode.
    floor.set_keep_alive_max_count(1000);
    floor.Post("/invoke/list_projects", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(floor_body, "application/json");
    });
    int floor_port = floor.bind_to_any_port("127.0.0.1");
    std::thread([&] { floor.listen_after_bind(); }).detach();

    double first = 0;
    std::string reply;
    {
      bench::ServeProcess server;
      bench::start_serve(server, home);
      bench::InvokeConnection connection(server.port, server.key);
      bench::InvokeConnection floor_connection(floor_port, "");
      auto call = [&](bench::InvokeConnection& c) {
        auto start = Clock::now();
        if (int status = c.post("list_projects", "{}", reply); status != 200) {
          std::fprintf(stderr, "list_projects failed (%d): %.200s\n", status, reply.c_str());
          // Leaving by exit skips the server's destructor: it is stopped here.
          ::kill(server.pid, SIGTERM);
          std::exit(1);
        }
        return ms_since(start);
      };
      first = call(connection);
      floor_body = reply;
      std::vector<double> ours, bare, changed, bare_changed;
      for (int i = 0; i < kRounds; ++i) {
        ours.push_back(call(connection));
        bare.push_back(call(floor_connection));
      }
      std::string load = load_average();
      // The same list written in this process, without the transport.
      std::vector<double> in_process;
      for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        std::string text;
        JsonWriter w(text);
        write_project_list(db, w);
        in_process.push_back(ms_since(start));
      }
      // One session saved again before each call, as a watched library changes.
      for (int i = 0; i < kRounds; ++i) {
        db.execute(
            "UPDATE sessions SET modified = modified + 1 WHERE path = (SELECT path FROM sessions LIMIT 1 "
            "OFFSET ?1)",
            static_cast<int64_t>(i * 997 % kSessions));
        changed.push_back(call(connection));
        bare_changed.push_back(call(floor_connection));
      }
      std::string load_changed = load_average();
      std::printf("list_projects, %d projects, %d sessions (%.2f MB reply), median of %d calls:\n", kProjects,
                  kSessions, static_cast<double>(reply.size()) / 1e6, kRounds);
      std::printf(
          "  serve mode %.2f ms; the same bytes from a trivial server %.2f ms; ratio %.2fx (aim <= 2x) "
          "[load %s]\n",
          median(ours), median(bare), median(ours) / median(bare), load.c_str());
      std::printf(
          "  one session changed before each call: %.2f ms; trivial server %.2f ms; ratio %.2fx [load %s]\n",
          median(changed), median(bare_changed), median(changed) / median(bare_changed),
          load_changed.c_str());
      std::printf("  in process, written from the catalogue: %.2f ms\n", median(in_process));
      std::printf("  first call of the server, every session read once: %.1f ms\n", first);
    }
    floor.stop();
  }
  fs::remove_all(home);
  return 0;
}
