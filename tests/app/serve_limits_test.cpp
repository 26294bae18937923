// Serve mode under hostile or heavy use: bodies refused before they are read, open event
// streams and idle connections that leave requests answered, and the opener that only ever
// gets a file:// URI.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "support/serve_harness.h"

namespace vellora::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A plain TCP connection to the server, for requests no HTTP client would send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A server that stopped reading must not hold a sender for long.
    timeval send_wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // False once the server has closed the connection.
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The status line of the answer, or "" when none came within 10 s.
  std::string status_line() {
    std::string text;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\r') break;
      text += c;
    }
    return text;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string request_head(const ServeProcess& app, const std::string& key, const std::string& extra) {
  return "POST /invoke/app_info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
         "\r\nX-Vellora-Key: " + key + "\r\n" + extra + "\r\n";
}

TEST(ServeLimits, BodiesAreRefusedBeforeTheyAreRead) {
  ServeProcess app;
  struct Case {
    const char* what;
    std::string key;
    std::string headers;
    const char* status;
  } cases[] = {
      {"wrong key, 1 GiB announced", "wrong", "Content-Length: 1073741824\r\n", "HTTP/1.1 403 Forbidden"},
      {"no key, 1 GiB announced", "", "Content-Length: 1073741824\r\n", "HTTP/1.1 403 Forbidden"},
      {"right key, 100 MiB announced", app.key(), "Content-Length: 104857600\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      // Told to go on, the client would send the body the refusal then leaves unread.
      {"no key, waiting to be told to go on", "", "Expect: 100-continue\r\nContent-Length: 1000\r\n",
       "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(app.port());
    ASSERT_TRUE(connection.connected());
    auto start = Clock::now();
    // Only the head is sent: the answer must not wait for a body that never comes.
    ASSERT_TRUE(connection.send(request_head(app, c.key, c.headers)));
    EXPECT_EQ(connection.status_line(), c.status);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }

  // A chunked body has no length to check first: reading stops at the cap.
  RawConnection chunked(app.port());
  ASSERT_TRUE(chunked.send(request_head(app, app.key(), "Transfer-Encoding: chunked\r\n")));
  std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  for (int i = 0; i < 64 && chunked.send(chunk); ++i) {
  }
  EXPECT_EQ(chunked.status_line(), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(app.invoke("app_info").status, 200);
}

// The process's peak resident memory so far, in bytes (VmHWM).
size_t peak_resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Sends `head`, then up to `body` bytes without a line break, until the server stops taking them.
void send_with_body(int port, const std::string& head, size_t body) {
  RawConnection connection(port);
  if (!connection.send(head)) return;
  std::string chunk(1u << 20, 'a');
  for (size_t sent = 0; sent < body && connection.send(chunk); sent += chunk.size()) {
  }
}

TEST(ServeLimits, WhatFollowsARefusedHeadIsNeverRead) {
  ServeProcess app;
  ASSERT_EQ(app.invoke("app_info").status, 200);
  constexpr size_t kBody = 200u << 20;
  constexpr size_t kAllowedGrowth = 20u << 20;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(app.port()) + "\r\n";
  const std::string announced = "Content-Length: " + std::to_string(kBody) + "\r\n";
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"no key", request_head(app, "", announced)},
      {"no such path", "POST /elsewhere HTTP/1.1\r\n" + host + announced + "\r\n"},
      {"too large", request_head(app, app.key(), announced)},
      {"a page asked for with a body", "GET /index.html HTTP/1.1\r\n" + host + announced + "\r\n"},
      {"a request line that never ends", "POST /invoke/"},
      {"a header that never ends", "POST /invoke/app_info HTTP/1.1\r\n" + host + "X-Long: "},
      // The body is all "a": a chunk size whose line never ends.
      {"a chunk size that never ends", request_head(app, app.key(), "Transfer-Encoding: chunked\r\n")},
  };
  size_t before = peak_resident_bytes(app.pid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    send_with_body(app.port(), c.head, kBody);
    // Stops at the first fault: each costs the size of the body.
    ASSERT_LT(peak_resident_bytes(app.pid()) - before, kAllowedGrowth);
  }
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&] { send_with_body(app.port(), request_head(app, "wrong", announced), kBody); });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_LT(peak_resident_bytes(app.pid()) - before, kAllowedGrowth);
  EXPECT_EQ(app.invoke("app_info").status, 200);
}

TEST(ServeLimits, ArgumentsThatWouldTakeFarMoreMemoryThanTheirSizeAreRefusedAtOnce) {
  ServeProcess app;
  ASSERT_EQ(app.invoke("app_info").status, 200);
  auto run_of = [](std::string_view item, size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text + "]";
  };
  // Each under the 8 MB a body may have.
  struct Case {
    const char* command;
    std::string body;
  } cases[] = {
      {"inbox_file", R"({"mode":"copy","items":)" + run_of("{}", 2'500'000) + "}"},
      {"inbox_ignore", R"({"paths":)" + run_of("\"\"", 2'500'000) + "}"},
      {"inbox_ignore", R"({"paths":)" + run_of("0", 3'500'000) + "}"},
  };
  constexpr size_t kAllowedGrowth = 64u << 20;
  size_t before = peak_resident_bytes(app.pid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 24));
    auto start = Clock::now();
    auto answer = app.post(std::string("/invoke/") + c.command, c.body, {{"X-Vellora-Key", app.key()}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body,
              "\"The request's arguments would take more memory to read than Vellora gives a request\"");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT(peak_resident_bytes(app.pid()) - before, kAllowedGrowth);
  }
  // Arguments that name things still read.
  std::vector<std::string> paths(20'000, "/nowhere/Take 12 (vocal).wav");
  EXPECT_EQ(app.invoke("inbox_ignore", {{"paths", paths}}).status, 200);
}

// Binds a socket with both reuse options to 127.0.0.1:port, as a second server would;
// answers whether the bind succeeded.
bool second_bind_succeeds(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(ServeLimits, NoOtherSocketCanShareThePort) {
  ServeProcess app;
  EXPECT_FALSE(second_bind_succeeds(app.port()));
  // Two servers started at once on port 0 get ports of their own.
  ServeProcess other;
  EXPECT_NE(other.port(), app.port());
  EXPECT_EQ(app.invoke("app_info").status, 200);
}

TEST(ServeLimits, OpenStreamsAndIdleConnectionsLeaveRequestsAnswered) {
  ServeProcess app;
  std::vector<std::unique_ptr<RawConnection>> held;
  std::string host = "Host: 127.0.0.1:" + std::to_string(app.port()) + "\r\n";
  for (int i = 0; i < 140; ++i) {
    auto stream = std::make_unique<RawConnection>(app.port());
    ASSERT_TRUE(stream->connected());
    stream->send("GET /events?window=main HTTP/1.1\r\n" + host + "X-Vellora-Key: " + app.key() + "\r\n\r\n");
    held.push_back(std::move(stream));
  }
  for (int i = 0; i < 140; ++i) {
    auto slow = std::make_unique<RawConnection>(app.port());
    slow->send("POST /invoke/app_info HTTP/1.1\r\nHo");  // and never the rest
    held.push_back(std::move(slow));
  }
  // Before, every request thread was taken and nothing was answered at all; the bound only
  // leaves room for a loaded machine.
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto r = app.invoke("app_info");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  }
}

// True when the server closed the connection (an end of stream or a reset) within `wait`.
bool closed_within(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// The threads of process `pid` now.
size_t thread_count(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Bodies sent slowly, small and large, and more event streams than a page opens: none of them
// takes a thread each, each body has a time for the whole of it, and the key holder's calls are
// answered at once all the while.
TEST(ServeLimits, SlowBodiesAndManyStreamsLeaveCallsAnsweredWithThreadsBounded) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 1000) GTEST_SKIP() << "needs 1,000 open files, the limit is " << files.rlim_cur;
  ServeProcess app;
  ASSERT_EQ(app.invoke("app_info").status, 200);
  const size_t threads_before = thread_count(app.pid());
  std::string host = "Host: 127.0.0.1:" + std::to_string(app.port()) + "\r\n";

  std::vector<std::unique_ptr<RawConnection>> small, large, streams;
  for (int i = 0; i < 300; ++i) {
    small.push_back(std::make_unique<RawConnection>(app.port()));
    small.back()->send(request_head(app, app.key(), "Content-Length: 1000\r\n") + "{\"pad\":\"");
    large.push_back(std::make_unique<RawConnection>(app.port()));
    large.back()->send(request_head(app, app.key(), "Content-Length: 1000000\r\n") + "{\"pad\":\"");
  }
  int refused_streams = 0;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<RawConnection>(app.port()));
    streams.back()->send("GET /events?window=main HTTP/1.1\r\n" + host + "X-Vellora-Key: " + app.key() +
                         "\r\n\r\n");
  }
  // Streams are opened on threads of their own, in whatever order: which ones are refused
  // varies, how many doesn't.
  for (auto& stream : streams) {
    if (stream->status_line() == "HTTP/1.1 503 Service Unavailable") ++refused_streams;
  }
  EXPECT_EQ(refused_streams, 8);

  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto r = app.invoke("app_info");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
  // Before, each slow body held a thread of its own: 600 here.
  EXPECT_LT(thread_count(app.pid()), threads_before + 32 + 16 + 16);

  // Large bodies read on a thread are few at once; the others are refused at once.
  int busy = 0;
  for (auto& c : large) {
    if (closed_within(c->fd(), std::chrono::milliseconds(0))) continue;
    pollfd p{c->fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) ++busy;
  }
  EXPECT_GE(busy, 300 - 16 - 4) << "refused at once";
  // Every slow body is given up at its deadline: the small ones with their head's time, the
  // large ones after the time a body gets.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  for (auto* group : {&small, &large}) {
    for (auto& c : *group) {
      bool closed = false;
      while (!closed && Clock::now() < deadline) {
        char sink[512];
        ssize_t got = ::recv(c->fd(), sink, sizeof sink, MSG_DONTWAIT);
        closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        if (!closed && got < 0) closed_within(c->fd(), std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(closed);
    }
  }
  EXPECT_EQ(app.invoke("app_info").status, 200);

  // A body dripped a byte a second, each read well inside the read timeout, still ends at the
  // time a whole body gets.
  RawConnection dripping(app.port());
  auto started = Clock::now();
  bool closed = !dripping.send(request_head(app, app.key(), "Content-Length: 1000000\r\n"));
  while (!closed && Clock::now() - started < std::chrono::seconds(30)) {
    closed = !dripping.send("x") || closed_within(dripping.fd(), std::chrono::seconds(1));
  }
  EXPECT_TRUE(closed);
  EXPECT_GT(Clock::now() - started, std::chrono::seconds(8));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(16));
}

TEST(ServeLimits, AFloodOfHalfOpenConnectionsLeavesTheKeyHolderAnswered) {
  // The flood needs descriptors beyond a common soft limit, here and in the server it starts.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 1400) GTEST_SKIP() << "needs 1,400 open files, the limit is " << files.rlim_cur;
  ServeProcess app;
  ASSERT_EQ(app.invoke("app_info").status, 200);
  std::string head_start =
      "POST /invoke/app_info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) + "\r\nX-Slow: ";

  std::vector<std::unique_ptr<RawConnection>> flood;
  Clock::duration slowest{};
  for (int i = 0; i < 1200; ++i) {
    flood.push_back(std::make_unique<RawConnection>(app.port()));
    flood.back()->send(head_start);
    if (i % 100 == 99) {
      // On a connection of its own, as a browser's next call may be.
      auto start = Clock::now();
      RawConnection call(app.port());
      call.send(request_head(app, app.key(), "Content-Length: 2\r\n") + "{}");
      EXPECT_EQ(call.status_line(), "HTTP/1.1 200 OK");
      slowest = std::max(slowest, Clock::now() - start);
    }
  }
  // Before, every call waited behind the flood for seconds; the bound leaves room for a
  // loaded machine running the sanitizer build.
  EXPECT_LT(slowest, std::chrono::seconds(1));
  // Past the bound on open connections, the ones that waited longest were closed at once.
  EXPECT_TRUE(closed_within(flood.front()->fd(), std::chrono::seconds(1)));
  EXPECT_FALSE(closed_within(flood.back()->fd(), std::chrono::milliseconds(0)));
  flood.clear();

  // A client dripping its headers gets the time for a request head, however often it sends.
  RawConnection dripping(app.port());
  auto started = Clock::now();
  bool closed = !dripping.send(head_start);
  while (!closed && Clock::now() - started < std::chrono::seconds(30)) {
    closed = !dripping.send("x") || closed_within(dripping.fd(), std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(closed);
  EXPECT_GT(Clock::now() - started, std::chrono::seconds(4));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(12));
  EXPECT_EQ(app.invoke("app_info").status, 200);
}

TEST(ServeLimits, TheOpenerOnlyGetsAbsolutePathsAsFileUris) {
  TempDir bin;
  std::filesystem::path log = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ServeOptions options;
  options.env = {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
  ServeProcess app(options);

  for (const char* command : {"open_path", "reveal_path"}) {
    for (const char* path : {"--help", "https://example.com/", "relative/file.rpp", ""}) {
      SCOPED_TRACE(std::string(command) + " " + path);
      auto r = app.invoke(command, {{"path", path}});
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.json(), std::string(path) + " is not a full path");
    }
  }
  std::filesystem::path mix = bin / "Mix 1#.rpp";
  std::ofstream(mix) << "x";
  EXPECT_EQ(app.invoke("open_path", {{"path", mix.string()}}).status, 200);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string opened;
  while (Clock::now() < deadline && opened.empty()) {
    std::ifstream in(log);
    std::getline(in, opened);
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(opened, "file://" + bin.path().string() + "/Mix%201%23.rpp");
}

}  // namespace
}  // namespace vellora::test
