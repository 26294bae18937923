// Serve mode's cost per command call: POST /invoke/app_info and /invoke/get_settings against a
// running `vellora --serve` (HTTP, key check, hop to the main loop, dispatcher, reply), with a
// bare loopback HTTP server in this process answering the same request as the reference.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/serve_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double per_call_us(httplib::Client& client, const std::string& path, const httplib::Headers& headers,
                   int calls) {
  for (int i = 0; i < 50; ++i) client.Post(path, headers, "{}", "application/json");
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto res = client.Post(path, headers, "{}", "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "call to %s failed\n", path.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("vellora-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  bench::ServeProcess server;
  bench::start_serve(server, home);
  int port = server.port;
  std::string key = server.key;

  httplib::Server reference;
  reference.set_tcp_nodelay(true);
  reference.Post("/invoke/app_info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"version":"0.1.0","platform":"linux","dataDir":"/x","assistantShortcut":"Control+Alt+Space"})",
        "application/json");
  });
  int reference_port = reference.bind_to_any_port("127.0.0.1");
  std::thread([&] { reference.listen_after_bind(); }).detach();

  const int calls = 2000;
  httplib::Client app("127.0.0.1", port);
  app.set_tcp_nodelay(true);
  app.set_keep_alive(true);
  httplib::Client bare("127.0.0.1", reference_port);
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive(true);
  httplib::Headers headers{{"X-Vellora-Key", key}};
  double bare_us = per_call_us(bare, "/invoke/app_info", headers, calls);
  double info_us = per_call_us(app, "/invoke/app_info", headers, calls);
  double settings_us = per_call_us(app, "/invoke/get_settings", headers, calls);
  std::printf("bare loopback HTTP call: %.1f us\n", bare_us);
  std::printf("app_info through serve mode: %.1f us (%.2fx the bare call)\n", info_us, info_us / bare_us);
  std::printf("get_settings through serve mode: %.1f us (%.2fx the bare call)\n", settings_us,
              settings_us / bare_us);

  fs::remove_all(home);
  reference.stop();
  return 0;
}
