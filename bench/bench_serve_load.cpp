// Serve mode under load: 200 clients, each on its own keep-alive connection, call
// POST /invoke/app_info as fast as they are answered against a running `vellora --serve`, and
// the same calls against a bare loopback HTTP server in this process that answers each with the
// bytes serve mode answered (the reference). The two take turns, 10 s at a time, three times
// each, so a change in the machine's load falls on both. Prints the calls made, the errors
// (failed or non-200 calls) and the 50th and 99th percentile and the longest call of each, and
// the ratio of the two 99th percentiles. Last, one caller's calls while 1,500 connections drip
// their headers, beside the same caller without them.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/serve_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 200;
constexpr auto kTurn = std::chrono::seconds(10);
constexpr int kTurns = 3;

struct LoadResult {
  size_t calls = 0;
  size_t errors = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// Each client's call times, added to `latencies`; failed calls counted in `errors`.
void load(int port, const std::string& key, std::vector<double>& latencies, size_t& errors) {
  std::mutex mutex;
  std::atomic<size_t> failed = 0;
  auto until = Clock::now() + kTurn;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_tcp_nodelay(true);
      client.set_keep_alive(true);
      client.set_connection_timeout(30);
      client.set_read_timeout(30);
      httplib::Headers headers{{"X-Vellora-Key", key}};
      std::vector<double> own;
      while (Clock::now() < until) {
        auto start = Clock::now();
        auto res = client.Post("/invoke/app_info", headers, "{}", "application/json");
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!res || res->status != 200) ++failed;
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& c : clients) c.join();
  errors += failed.load();
}

LoadResult summary(std::vector<double> latencies, size_t errors) {
  LoadResult r;
  r.calls = latencies.size();
  r.errors = errors;
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    r.p50_ms = latencies[latencies.size() / 2];
    r.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    r.max_ms = latencies.back();
  }
  return r;
}

void print(const char* what, const LoadResult& r) {
  std::printf("%s: %zu calls, %zu errors, p50 %.2f ms, p99 %.2f ms, longest %.2f ms\n", what, r.calls,
              r.errors, r.p50_ms, r.p99_ms, r.max_ms);
}

// Calls app_info every 10 ms on one keep-alive connection for `duration` while `flooders`
// connections keep opening and dripping a byte of their headers every 500 ms (a slow-headers
// attack); a connection the server closes is opened again.
LoadResult flood(int port, const std::string& key, int flooders, std::chrono::seconds duration) {
  std::atomic<bool> done = false;
  std::thread attacker([&] {
    std::vector<int> fds(flooders, -1);
    std::string head = "POST /invoke/app_info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-";
    while (!done) {
      for (int& fd : fds) {
        if (done) break;
        if (fd >= 0 && ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
        if (fd >= 0) ::close(fd);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  });
  httplib::Client client("127.0.0.1", port);
  client.set_tcp_nodelay(true);
  client.set_keep_alive(true);
  client.set_read_timeout(30);
  httplib::Headers headers{{"X-Vellora-Key", key}};
  std::vector<double> latencies;
  LoadResult r;
  auto until = Clock::now() + duration;
  while (Clock::now() < until) {
    auto start = Clock::now();
    auto res = client.Post("/invoke/app_info", headers, "{}", "application/json");
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res || res->status != 200) ++r.errors;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done = true;
  attacker.join();
  std::sort(latencies.begin(), latencies.end());
  r.calls = latencies.size();
  r.p50_ms = latencies[latencies.size() / 2];
  r.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  r.max_ms = latencies.back();
  return r;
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

  // The reply the reference sends: serve mode's own answer to the call, byte for byte.
  std::string reply;
  {
    httplib::Client client("127.0.0.1", port);
    auto res =
        client.Post("/invoke/app_info", httplib::Headers{{"X-Vellora-Key", key}}, "{}", "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "app_info failed through serve mode\n");
      return 1;
    }
    reply = res->body;
  }
  httplib::Server reference;
  reference.set_tcp_nodelay(true);
  reference.set_keep_alive_max_count(1000);
  // One thread per client, so the reference itself never makes a client wait for a thread.
  reference.new_task_queue = [] { return new httplib::ThreadPool(kClients + 8); };
  reference.Post("/invoke/app_info", [&reply](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json");
  });
  int reference_port = reference.bind_to_any_port("127.0.0.1");
  std::thread([&] { reference.listen_after_bind(); }).detach();

  std::printf("%d keep-alive clients, %d turns of %lld s on each server\n", kClients, kTurns,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kTurn).count()));
  std::vector<double> app_latencies, bare_latencies;
  size_t app_errors = 0, bare_errors = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    load(port, key, app_latencies, app_errors);
    load(reference_port, key, bare_latencies, bare_errors);
  }
  LoadResult app = summary(std::move(app_latencies), app_errors);
  LoadResult bare = summary(std::move(bare_latencies), bare_errors);
  print("app_info through serve mode", app);
  print("bare loopback HTTP server (reference)", bare);
  if (bare.p99_ms > 0)
    std::printf("p99 ratio to the reference: %.2fx (aim <= 3x)\n", app.p99_ms / bare.p99_ms);

  // The key holder's calls while 1,500 connections drip their headers (aim: each within 100 ms).
  LoadResult quiet = flood(port, key, 0, std::chrono::seconds(5));
  print("one caller every 10 ms, no flood", quiet);
  LoadResult flooded = flood(port, key, 1500, std::chrono::seconds(20));
  print("one caller every 10 ms, 1,500 connections dripping headers", flooded);

  fs::remove_all(home);
  reference.stop();
  return 0;
}
