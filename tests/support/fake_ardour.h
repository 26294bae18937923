#pragma once
// A stand-in for Ardour's OSC control surface on 127.0.0.1, answering on a thread of its own
// the way Ardour 7 and 8 do: each strip of "/strip/list" as a reply addressed "#reply" to the
// sender's port (its strip type, name and a row of integers), then "end_route_list" with the
// sample rate and the session's last sample as 64-bit integers. Its messages are encoded here,
// apart from the program's own encoder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellora::test {

class FakeArdourSurface {
 public:
  // How the surface answers "/strip/list".
  enum class Reply {
    answer,   // at once
    late,     // after `late_by`, past the asker's window
    silent,   // not at all (OSC turned off, or replies sent to another port)
    garbage,  // with a datagram that is no OSC message
  };
  struct Options {
    // Ardour's strip types: audio and MIDI tracks, audio, MIDI and foldback busses, VCAs.
    std::vector<std::string> strips = {"AT", "B", "MT", "MB", "AT", "FB", "V"};
    int64_t sample_rate = 48000;
    Reply reply = Reply::answer;
    std::chrono::milliseconds late_by{700};
    // The session file Ardour writes on "/save_state"; none leaves saves unwritten, as an
    // Ardour that ignores the message, or has another session open, does.
    std::string session_file;
  };

  explicit FakeArdourSurface(Options options);
  FakeArdourSurface() : FakeArdourSurface(Options{}) {}
  ~FakeArdourSurface();
  FakeArdourSurface(const FakeArdourSurface&) = delete;
  FakeArdourSurface& operator=(const FakeArdourSurface&) = delete;

  uint16_t port() const { return port_; }
  void set_reply(Reply reply);
  // The addresses received so far, in order.
  std::vector<std::string> received();
  // The whole datagrams received so far, in order.
  std::vector<std::string> datagrams();
  // Where "/save_state" writes from now on; empty for nowhere.
  void set_session_file(std::string file);
  // True once `address` was received, waiting up to `timeout`.
  bool wait_for(std::string_view address, std::chrono::milliseconds timeout);

  // One message in OSC's encoding, arguments given by their type tags ("s", "i", "h").
  struct Arg {
    char tag;
    std::string text;
    int64_t number = 0;
  };
  static std::string encode(std::string_view address, const std::vector<Arg>& args);

 private:
  void serve();
  void answer_strip_list(const void* to, unsigned length);

  Options options_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::vector<std::string> datagrams_;
  std::thread thread_;
};

// The surface's workings, kept in this header so the benchmarks can use it too.

namespace fake_ardour_detail {

inline void put_string(std::string& out, std::string_view text) {
  out += text;
  out.append(4 - text.size() % 4, '\0');
}

inline void put_be(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xff);
}

}  // namespace fake_ardour_detail

inline std::string FakeArdourSurface::encode(std::string_view address, const std::vector<Arg>& args) {
  std::string out;
  fake_ardour_detail::put_string(out, address);
  std::string tags = ",";
  for (const auto& arg : args) tags += arg.tag;
  fake_ardour_detail::put_string(out, tags);
  for (const auto& arg : args) {
    if (arg.tag == 's') fake_ardour_detail::put_string(out, arg.text);
    if (arg.tag == 'i') fake_ardour_detail::put_be(out, uint64_t(arg.number), 4);
    if (arg.tag == 'h') fake_ardour_detail::put_be(out, uint64_t(arg.number), 8);
  }
  return out;
}

inline FakeArdourSurface::FakeArdourSurface(Options options) : options_(std::move(options)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("the fake Ardour surface couldn't bind");
  socklen_t length = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

inline FakeArdourSurface::~FakeArdourSurface() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

inline void FakeArdourSurface::set_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  options_.reply = reply;
}

inline std::vector<std::string> FakeArdourSurface::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

inline std::vector<std::string> FakeArdourSurface::datagrams() {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

inline void FakeArdourSurface::set_session_file(std::string file) {
  std::lock_guard lock(mutex_);
  options_.session_file = std::move(file);
}

inline bool FakeArdourSurface::wait_for(std::string_view address, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : received_) {
      if (r == address) return true;
    }
    return false;
  });
}

inline void FakeArdourSurface::answer_strip_list(const void* to, unsigned length) {
  std::vector<std::string> replies;
  uint32_t ssid = 1;
  for (const auto& kind : options_.strips) {
    // type, name, inputs, outputs, muted, soloed, strip id; tracks add their record-enable.
    std::vector<Arg> args = {{'s', kind},    {'s', kind + " " + std::to_string(ssid)},
                             {'i', {}, 2},   {'i', {}, 2},
                             {'i', {}, 0},   {'i', {}, 0},
                             {'i', {}, ssid}};
    if (kind == "AT" || kind == "MT") args.push_back({'i', {}, 0});
    replies.push_back(encode("#reply", args));
    ++ssid;
  }
  replies.push_back(
      encode("#reply", {{'s', "end_route_list"}, {'h', {}, options_.sample_rate}, {'h', {}, 480000}}));
  for (const auto& reply : replies)
    ::sendto(fd_, reply.data(), reply.size(), 0, static_cast<const sockaddr*>(to), length);
}

inline void FakeArdourSurface::serve() {
  struct Pending {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to;
  };
  std::vector<Pending> pending;
  std::string buffer(65536, '\0');
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        answer_strip_list(&it->to, sizeof it->to);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    const std::string address(buffer.data(), ::strnlen(buffer.data(), size_t(n)));
    Reply reply;
    std::string session_file;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(address);
      datagrams_.emplace_back(buffer.data(), size_t(n));
      reply = options_.reply;
      session_file = options_.session_file;
      changed_.notify_all();
    }
    if (address == "/save_state" && !session_file.empty()) {
      // Ardour writes the session anew beside the old one and renames it into place.
      const std::string temporary = session_file + ".tmp";
      if (FILE* file = std::fopen(temporary.c_str(), "w")) {
        std::fputs("<Session/>\n", file);
        std::fclose(file);
        std::rename(temporary.c_str(), session_file.c_str());
      }
    }
    if (address != "/strip/list") continue;
    if (reply == Reply::answer) answer_strip_list(&from, length);
    if (reply == Reply::garbage) {
      static const char kJunk[] = "\xff\xfe not OSC";
      ::sendto(fd_, kJunk, sizeof kJunk - 1, 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
    if (reply == Reply::late) pending.push_back({std::chrono::steady_clock::now() + options_.late_by, from});
  }
}

}  // namespace vellora::test
