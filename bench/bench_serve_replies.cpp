// What a browser waits for from serve mode, each beside a reference from the same run:
// - start-up of `vellora --serve` with an empty catalogue to its first `app_info` answer, beside
//   starting and waiting for a program that does nothing (`true`);
// - `list_projects` at 500 and 3,000 projects, asked as Chromium asks (every request accepts
//   "gzip, deflate, br, zstd"), beside the same reply bytes from a trivial loopback server that
//   sends them as they are (the floor);
// - the page's main script the same way, decoded by the client as a browser would.
// Prints milliseconds and ratios; asserts nothing.
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/serve_process.h"
#include "core/base/random.h"
#include "core/records/project_meta.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const httplib::Headers kChromiumAccepts{{"Accept-Encoding", "gzip, deflate, br, zstd"}};

double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void touch(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// `count` projects of five sessions each, fifty to a client folder.
void generate_projects(const fs::path& root, int from, int count) {
  for (int p = from; p < from + count; ++p) {
    fs::path project = root / ("Client " + std::to_string(p / 50)) / ("Project " + std::to_string(p));
    vellora::ProjectMeta meta;
    meta.id = vellora::uuid_v4();
    meta.name = "Project " + std::to_string(p);
    meta.client = "Client " + std::to_string(p / 50);
    meta.category = "Music";
    meta.kind = "Album";
    meta.template_id = "music-album";
    meta.unit_label = "Track";
    meta.created_at = "2026-01-02T03:04:05+00:00";
    fs::create_directories(project / ".vellora");
    touch(project / ".vellora" / "project.json", vellora::project_meta_pretty(meta));
    for (int s = 0; s < 5; ++s) {
      fs::path unit = project / "Sessions" / ("0" + std::to_string(s + 1) + " Song");
      fs::create_directories(unit);
      touch(unit / "Song_v1.rpp", "<REAPER_PROJECT 0.1\n  TEMPO 120 4 4\n>\n");
    }
  }
}

struct Served {
  std::string bytes;
  std::string encoding;
};

Served get(httplib::Client& client, const std::string& path, const httplib::Headers& headers) {
  auto res = client.Get(path, headers);
  if (!res || res->status != 200) {
    std::fprintf(stderr, "GET %s failed\n", path.c_str());
    std::exit(1);
  }
  return {res->body, res->get_header_value("Content-Encoding")};
}

std::string post(httplib::Client& client, const std::string& path, const httplib::Headers& headers,
                 const std::string& body) {
  auto res = client.Post(path, headers, body, "application/json");
  if (!res || res->status != 200) {
    std::fprintf(stderr, "POST %s failed: %s\n", path.c_str(), res ? res->body.c_str() : "no answer");
    std::exit(1);
  }
  return res->body;
}

size_t count_projects(const std::string& reply) {
  size_t n = 0;
  for (size_t at = reply.find("\"id\":"); at != std::string::npos; at = reply.find("\"id\":", at + 1)) ++n;
  return n;
}

}  // namespace

int main() {
  fs::path base = fs::temp_directory_path() / ("vellora-bench-replies-" + std::to_string(getpid()));
  fs::create_directories(base / "home");
  fs::create_directories(base / "Library");

  // ---- Start-up to the first answer ----
  double startup = median_ms(5, [&] {
    fs::remove_all(base / "home");
    fs::create_directories(base / "home");
    bench::ServeProcess server;
    bench::start_serve(server, base / "home");
    httplib::Client client("127.0.0.1", server.port);
    post(client, "/invoke/app_info", {{"X-Vellora-Key", server.key}}, "{}");
  });
  double trivial = median_ms(5, [] {
    pid_t pid;
    char name[] = "true";
    char* argv[] = {name, nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
  });
  std::printf(
      "start-up to the first app_info answer, empty catalogue: %.1f ms (aim <= 300 ms); "
      "starting `true`: %.1f ms\n",
      startup, trivial);

  // ---- The floor: a trivial server sending stored bytes as they are ----
  std::string floor_body;
  httplib::Server floor;
  floor.set_tcp_nodelay(true);
  // A type the library never compresses, so the bytes go as they are.
  floor.Get("/bytes", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(floor_body, "application/octet-stream");
  });
  int floor_port = floor.bind_to_any_port("127.0.0.1");
  std::thread([&] { floor.listen_after_bind(); }).detach();
  httplib::Client floor_client("127.0.0.1", floor_port);
  floor_client.set_keep_alive(true);
  floor_client.set_tcp_nodelay(true);

  bench::ServeProcess server;
  bench::start_serve(server, base / "home");
  httplib::Client client("127.0.0.1", server.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120);
  httplib::Headers invoke_headers = kChromiumAccepts;
  invoke_headers.emplace("X-Vellora-Key", server.key);

  // ---- The page's main script ----
  std::string page = get(client, "/index.html", kChromiumAccepts).bytes;
  size_t src = page.find("src=\"./assets/index-");
  if (src != std::string::npos) {
    std::string script = page.substr(src + 6, page.find('"', src + 6) - src - 6);
    script.erase(0, 1);  // "./x" -> "/x"
    Served served = get(client, script, kChromiumAccepts);
    floor_body = served.bytes;
    double app = median_ms(20, [&] { (void)get(client, script, kChromiumAccepts); });
    double bare = median_ms(20, [&] { (void)get(floor_client, "/bytes", {}); });
    std::printf(
        "main script (%.0f KB, sent as %s): %.2f ms; as they are from a trivial server %.2f ms; "
        "ratio %.2fx\n",
        static_cast<double>(served.bytes.size()) / 1e3,
        served.encoding.empty() ? "identity" : served.encoding.c_str(), app, bare, app / bare);
  }

  // ---- list_projects at 500 and 3,000 projects ----
  std::string root = (base / "Library").string();
  post(client, "/invoke/add_root", invoke_headers, "{\"path\":\"" + root + "\",\"kind\":\"library\"}");
  int made = 0;
  for (int target : {500, 3000}) {
    generate_projects(base / "Library", made, target - made);
    made = target;
    post(client, "/invoke/rescan", invoke_headers, "{}");
    std::string reply;
    auto deadline = Clock::now() + std::chrono::minutes(5);
    while (count_projects(reply = post(client, "/invoke/list_projects", invoke_headers, "{}")) <
               static_cast<size_t>(target) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    floor_body = reply;
    double app = median_ms(20, [&] { (void)post(client, "/invoke/list_projects", invoke_headers, "{}"); });
    double bare = median_ms(20, [&] { (void)get(floor_client, "/bytes", {}); });
    std::printf(
        "list_projects at %d projects (%.0f KB): %.2f ms; the same bytes from a trivial server %.2f ms; "
        "ratio %.2fx\n",
        target, static_cast<double>(reply.size()) / 1e3, app, bare, app / bare);
  }

  floor.stop();
  fs::remove_all(base);
  return 0;
}
