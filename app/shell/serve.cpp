// Serve mode. Contract: binds 127.0.0.1 only and prints
// "vellora: serving http://127.0.0.1:PORT/#key=KEY"; pages and assets under "/", commands as
// POST /invoke/<command> with the key in X-Vellora-Key, events as a text/event-stream at
// GET /events?window=main|assistant (key in the header or in &key=). A wrong or missing key
// gets 403 and nothing runs; a Host other than the loopback address and port gets 403.
// Commands run through the same dispatcher as the desktop, on a GLib main loop standing in
// for the desktop's main thread; window commands act on two virtual windows.
#include "app/shell/serve.h"

#include <arpa/inet.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/shell/assets.h"
#include "app/shell/host.h"
#include "app/task_pool.h"
#include "core/base/error.h"
#include "core/base/json_cost.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace vellora {
namespace {

std::string_view trim_ascii_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the Accept-Encoding value `accepted` lists `coding` without "q=0".
bool accepts_coding(std::string_view accepted, std::string_view coding) {
  while (!accepted.empty()) {
    size_t comma = accepted.find(',');
    std::string_view item = accepted.substr(0, comma);
    accepted = comma == std::string_view::npos ? std::string_view() : accepted.substr(comma + 1);
    size_t semicolon = item.find(';');
    std::string_view name = trim_ascii_spaces(item.substr(0, semicolon));
    if (name.size() != coding.size() ||
        !std::equal(name.begin(), name.end(), coding.begin(), [](char a, char b) { return (a | 0x20) == b; }))
      continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view weight = trim_ascii_spaces(item.substr(semicolon + 1));
    if (weight.substr(0, 2) != "q=" && weight.substr(0, 2) != "Q=") return true;
    weight.remove_prefix(2);
    // "0", "0.", "0.0", "0.000": any other weight accepts.
    return weight.find_first_not_of("0.") != std::string_view::npos || weight.empty();
  }
  return false;
}

// Hands `bytes` to the response as its body with a known length. The library compresses a body
// set as content on its own (brotli at its strongest level whenever the client accepts it),
// which cost a second for a reply of 500 projects; on the loopback sending the bytes as they
// are is faster than any compression, and assets come compressed from the build. A body handed
// over through a sized content provider is sent as it is.
void send_as_is(httplib::Response& res, std::shared_ptr<const std::string> owner, std::string_view bytes,
                std::string_view mime) {
  // The library takes no provider for an empty body; an empty body has nothing to compress.
  if (bytes.empty()) {
    res.set_content(std::string(), std::string(mime));
    return;
  }
  res.set_content_provider(
      bytes.size(), std::string(mime),
      [owner = std::move(owner), bytes](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(bytes.data() + offset, length);
      });
}

void send_as_is(httplib::Response& res, std::string body, std::string_view mime) {
  auto owner = std::make_shared<const std::string>(std::move(body));
  std::string_view bytes = *owner;
  send_as_is(res, std::move(owner), bytes, mime);
}

// The largest request body read: every command's arguments fit in far less.
constexpr size_t kMaxBodyBytes = 8u << 20;

// Connections the kernel keeps waiting to be accepted (the library's own default is 5).
constexpr int kListenBacklog = 1024;

// The library hands each accepted socket over as a task; it is run at once, on the accepting
// thread, and only passes the socket to the head reader (LoopbackServer).
class AcceptedSockets : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  // The server is never stopped; the process ends instead.
  void shutdown() override {}
};

// Connections waiting for a request at once (new ones, idle ones between requests, ones still
// sending a request's head). Past this, a new connection closes the one that has waited longest.
// Requests being answered and open event streams are not counted and never closed for it.
constexpr size_t kMaxWaiting = 512;

// The time a connection gets to send a whole request head (and a body the head reader receives
// with it, see kMaxHeldBody), from its arrival or the end of its previous answer. The library alone bounds
// each read, not the head, so a client sending a byte every few seconds held a thread for as long as it
// liked.
constexpr auto kHeadTime = std::chrono::seconds(5);

// How long a thread that has answered a request waits for the connection's next one before
// handing it to the head reader, and how many connections may be waited on so at once.
constexpr auto kLinger = std::chrono::milliseconds(1000);
constexpr int kMaxLingering = 256;

// The longest request head (request line and headers) read. A longer one is refused and its
// connection closed, unread: the library reads a line until its end however long it is.
constexpr size_t kMaxHeadBytes = 64u << 10;

// The answer to a head longer than kMaxHeadBytes.
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\n"
    "Content-Length: 33\r\nConnection: close\r\n\r\n\"The request's head is too large\"";

bool has_end_of_head(const std::string& received) {
  return received.find("\r\n\r\n") != std::string::npos;
}

// A request body up to this size is received by the head reader with its head, so the thread
// that answers never waits on the client; a client that sends a body slowly holds no thread.
constexpr size_t kMaxHeldBody = 64u << 10;

// Requests whose body is read on the answering thread (longer than kMaxHeldBody, chunked, or
// sent only after "100 Continue") being read at once, and the time each gets for its whole
// body. Past the count such a request is refused at once: each holds a thread while it reads.
constexpr int kMaxBodyReaders = 16;
constexpr auto kBodyTime = std::chrono::seconds(10);

// Open event streams at once; each holds a thread for as long as it is open. A page opens one
// per window.
constexpr size_t kMaxEventStreams = 32;

// The value of the header `name` (lower case) in the request head `head`; none without one.
std::optional<std::string_view> head_field(std::string_view head, std::string_view name) {
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    size_t start = at + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos || end == start) break;
    std::string_view line = head.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon == name.size() && ascii_equal_ignoring_case(line.substr(0, colon), name))
      return trim_ascii_spaces(line.substr(colon + 1));
    at = end;
  }
  return std::nullopt;
}

// How much of the request in `received` is there: the head isn't whole yet; the head and its
// body are (or the head is too long, or there is no body); or the body is one the answering
// thread reads (see kMaxHeldBody).
enum class Arrived { head_pending, whole, body_to_read };

Arrived arrived(const std::string& received) {
  size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos)
    return received.size() >= kMaxHeadBytes ? Arrived::whole : Arrived::head_pending;
  std::string_view head(received.data(), end + 2);
  if (head_field(head, "transfer-encoding") || head_field(head, "expect")) return Arrived::body_to_read;
  auto length_text = head_field(head, "content-length");
  if (!length_text) return Arrived::whole;
  uint64_t length = 0;
  auto [stop, error] =
      std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
  // A length that doesn't read is the library's to refuse.
  if (error != std::errc() || stop != length_text->data() + length_text->size()) return Arrived::whole;
  if (length > kMaxHeldBody) return Arrived::body_to_read;
  return received.size() - (end + 4) >= length ? Arrived::whole : Arrived::head_pending;
}

// The answer to a request whose body would be read while kMaxBodyReaders others are.
constexpr std::string_view kBodyReadersBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 52\r\n"
    "Connection: close\r\n\r\n\"Too many requests are sending their bodies just now\"";

// The two ends of a connection as text and port, read once per connection rather than for
// every request on it.
struct ConnectionEnds {
  bool known = false;
  std::string remote_ip;
  int remote_port = 0;
  std::string local_ip;
  int local_port = 0;
};

// A connection's socket as the HTTP library reads and writes one request and its answer on it:
// reads are buffered (the library reads a request's head one byte at a time) and start with the
// bytes the head reader received. The answer's head is held back and sent with the first bytes
// of its body, in one call and one packet, instead of in a call and a packet of its own; with
// no body it goes out when the request ends (`flush`). Sockets are tried first and waited on
// only when they are not ready, which is seldom on the loopback.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string received, ConnectionEnds& ends, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
      : fd_(fd),
        buffer_(std::move(received)),
        ends_(ends),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        read_deadline_(std::chrono::steady_clock::now() + kBodyTime) {}

  // The bytes received beyond what the library has read (the start of a next request).
  std::string take_unread() { return buffer_.substr(begin_); }

  // True when the answer told the client that the connection ends with it.
  bool answer_closes() const { return answer_closes_; }

  // Sends what is held back; false when the connection failed.
  bool flush() {
    if (held_.empty()) return true;
    std::string held = std::move(held_);
    held_.clear();
    for (size_t sent = 0; sent < held.size();) {
      ssize_t n = send_some(held.data() + sent, held.size() - sent);
      if (n < 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool is_readable() const override { return begin_ < buffer_.size() || wait_for(POLLIN, read_wait()); }
  bool is_writable() const override { return wait_for(POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    // The library reads lines (the head's, and a chunked body's size lines) a byte at a time into
    // a buffer that grows without end: a line longer than any head may be ends the reading.
    if (size == 1) {
      if (++line_run_ > kMaxHeadBytes) return -1;
    }
    ssize_t n = read_buffered(ptr, size);
    if (n > 0 && std::memchr(ptr, '\n', static_cast<size_t>(n)) != nullptr) line_run_ = 0;
    return n;
  }

  ssize_t read_buffered(char* ptr, size_t size) {
    if (begin_ == buffer_.size()) {
      if (size >= 4096) return receive(ptr, size);
      buffer_.resize(4096);
      ssize_t n = receive(buffer_.data(), buffer_.size());
      buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      begin_ = 0;
      if (n <= 0) return n;
    }
    size_t n = std::min(size, buffer_.size() - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (hold_head_) {
      // An interim answer ("100 Continue") goes at once: the client waits for it to send the body.
      if (std::string_view(ptr, size).substr(0, 10) == "HTTP/1.1 1") return send_some(ptr, size);
      hold_head_ = false;
      held_.assign(ptr, size);
      answer_closes_ = held_.find("\r\nConnection: close\r\n") != std::string::npos;
      return static_cast<ssize_t>(size);
    }
    if (held_.empty()) return send_some(ptr, size);
    // The held head and these bytes together; the count returned is of these bytes alone.
    size_t held_sent = 0;
    for (;;) {
      iovec parts[2] = {{held_.data() + held_sent, held_.size() - held_sent}, {const_cast<char*>(ptr), size}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 2;
      ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) continue;
        return -1;
      }
      held_sent += static_cast<size_t>(n);
      if (held_sent >= held_.size()) {
        ssize_t body = static_cast<ssize_t>(held_sent - held_.size());
        held_.clear();
        return body;
      }
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    learn_ends();
    ip = ends_.remote_ip;
    port = ends_.remote_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    learn_ends();
    ip = ends_.local_ip;
    port = ends_.local_port;
  }
  socket_t socket() const override { return fd_; }

 private:
  // Each read waits at most the read timeout, and all of a request's reads together end at its
  // deadline: a body sent a byte at a time can't hold the thread for longer.
  std::chrono::milliseconds read_wait() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline_ -
                                                                      std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), read_timeout_);
  }

  bool wait_for(short events, std::chrono::milliseconds timeout) const {
    if (events == POLLIN && timeout.count() == 0) return false;
    pollfd p{fd_, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
  }

  ssize_t receive(char* ptr, size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLIN, read_wait())) continue;
      return -1;
    }
  }

  ssize_t send_some(const char* ptr, size_t size) const {
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) continue;
      return -1;
    }
  }

  void learn_ends() const {
    if (ends_.known) return;
    ends_.known = true;
    address(::getpeername, ends_.remote_ip, ends_.remote_port);
    address(::getsockname, ends_.local_ip, ends_.local_port);
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0 || storage.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) ip = text;
    port = ntohs(in.sin_port);
  }

  int fd_;
  std::string buffer_;
  size_t begin_ = 0;
  ConnectionEnds& ends_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  std::chrono::steady_clock::time_point read_deadline_;
  bool hold_head_ = true;
  bool answer_closes_ = false;
  // Bytes read one at a time since the last line feed.
  size_t line_run_ = 0;
  std::string held_;
};

// The HTTP server with a deeper listen queue than the library sets, and its own handling of
// connections: one thread (the head reader) watches every connection that waits for a request
// and receives request heads as they come, without blocking; a connection gets a thread of the
// pool only once its whole head is there, and goes back to the head reader after its answer
// unless its next request follows soon (await_next_head). So a flood of connections that send
// nothing or drip their headers costs no thread each, and a caller with a whole request is
// answered at once. The waiting connections are bounded in number (kMaxWaiting) and in time
// (kHeadTime).
class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "creating the connection poller");
    std::thread([this] { read_heads(); }).detach();
  }

  // Listening again on a bound socket only changes the length of its queue.
  bool raise_backlog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }

 private:
  using SteadyClock = std::chrono::steady_clock;

  // A connection waiting for a request, and what of it has come.
  struct Waiting {
    std::string received;
    SteadyClock::time_point since;
    SteadyClock::time_point deadline;
  };

  // Runs on the accepting thread (see AcceptedSockets).
  bool process_and_close_socket(socket_t fd) override {
    wait_for_request(fd, {}, SteadyClock::now());
    return true;
  }

  // Hands `fd` to the head reader, with the bytes of its next request already received; the
  // request's head is due kHeadTime after `since` (its arrival, or the end of its last answer).
  void wait_for_request(int fd, std::string received, SteadyClock::time_point since) {
    if (head_complete(received)) {
      serve(fd, std::move(received));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (waiting_.size() >= kMaxWaiting) {
        auto oldest = std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
          return a.second.since < b.second.since;
        });
        end_locked(oldest->first);
      }
      waiting_[fd] = Waiting{std::move(received), since, since + kHeadTime};
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = fd;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) end_locked(fd);
    }
  }

  // True when the request can be answered: its head is whole, and so is its body unless the
  // answering thread is to read that (see Arrived).
  static bool head_complete(const std::string& received) {
    return arrived(received) != Arrived::head_pending;
  }

  // Closes a waiting connection; the caller holds the lock.
  void end_locked(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    waiting_.erase(fd);
    ::close(fd);
  }

  // The head reader's loop.
  void read_heads() {
    epoll_event events[64];
    auto next_sweep = SteadyClock::now();
    for (;;) {
      int n = ::epoll_wait(epoll_, events, 64, 200);
      for (int i = 0; i < n; ++i) receive_head(events[i].data.fd);
      auto now = SteadyClock::now();
      if (now < next_sweep) continue;
      next_sweep = now + std::chrono::milliseconds(200);
      std::lock_guard lock(mutex_);
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        int fd = it->first;
        ++it;
        if (waiting_[fd].deadline <= now) end_locked(fd);
      }
    }
  }

  void receive_head(int fd) {
    std::unique_lock lock(mutex_);
    auto found = waiting_.find(fd);
    if (found == waiting_.end()) return;
    std::string& received = found->second.received;
    char chunk[4096];
    for (;;) {
      ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        received.append(chunk, static_cast<size_t>(got));
        if (head_complete(received)) break;
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      // Closed by the client, or failed.
      end_locked(fd);
      return;
    }
    std::string head = std::move(received);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    waiting_.erase(found);
    lock.unlock();
    serve(fd, std::move(head));
  }

  // Answers the request whose head is in `received` on a thread of the pool.
  void serve(int fd, std::string received) {
    if (!take_body_reader(received)) {
      refuse_busy(fd);
      return;
    }
    pool_.submit([this, fd, received = std::move(received)]() mutable {
      t_reads_body = arrived(received) == Arrived::body_to_read;
      answer(fd, std::move(received));
    });
  }

  // A place among the kMaxBodyReaders for a request whose body the answering thread reads;
  // true at once for any other request.
  bool take_body_reader(const std::string& received) {
    if (arrived(received) != Arrived::body_to_read) return true;
    if (body_readers_.fetch_add(1) < kMaxBodyReaders) return true;
    body_readers_.fetch_sub(1);
    return false;
  }

  static void refuse_busy(int fd) {
    ::send(fd, kBodyReadersBusy.data(), kBodyReadersBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    discard_received(fd);
    ::close(fd);
  }

 public:
  // Called on the answering thread once a request's body has been read (or needs no reading):
  // its place among the body readers is free for the next one. Event streams and calls that
  // wait on long work hold their thread, but no such place.
  void body_read() {
    if (!t_reads_body) return;
    t_reads_body = false;
    body_readers_.fetch_sub(1);
  }

 private:
  // Answers requests on `fd` for as long as the next one comes soon, then hands the connection
  // back to the head reader to wait for its next request, or closes it.
  void answer(int fd, std::string received) {
    using std::chrono::milliseconds;
    ConnectionEnds ends;
    for (;;) {
      if (!has_end_of_head(received)) {
        // Past kMaxHeadBytes without its end: the rest is never read.
        ::send(fd, kHeadTooLarge.data(), kHeadTooLarge.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      }
      ConnectionStream stream(fd, std::move(received), ends,
                              milliseconds(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                              milliseconds(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
      bool closed = false;
      bool ok = process_request(stream, false, closed, nullptr);
      body_read();
      // An answer that ends the connection (a refusal) leaves the request's body unread: what
      // follows on the connection is never taken for a next request.
      if (!stream.flush() || !ok || closed || stream.answer_closes()) break;
      auto answered = SteadyClock::now();
      received = stream.take_unread();
      auto next_on_this_thread = [&] {
        if (take_body_reader(received)) {
          t_reads_body = arrived(received) == Arrived::body_to_read;
          return true;
        }
        refuse_busy(fd);
        return false;
      };
      if (head_complete(received)) {
        if (!next_on_this_thread()) return;
        continue;
      }
      switch (await_next_head(fd, received)) {
        case NextHead::Complete:
          if (!next_on_this_thread()) return;
          continue;
        case NextHead::Later:
          wait_for_request(fd, std::move(received), answered);
          return;
        case NextHead::Closed:
          break;
      }
      break;
    }
    ::shutdown(fd, SHUT_WR);
    discard_received(fd);
    ::close(fd);
  }

  // Drops what the client has sent by now, up to a bound, without waiting for more: a socket
  // closed with bytes unread resets the connection, and the client may lose the answer with it.
  static void discard_received(int fd) {
    char sink[16384];
    for (size_t dropped = 0; dropped < (1u << 20);) {
      ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (got <= 0) return;
      dropped += static_cast<size_t>(got);
    }
  }

  enum class NextHead { Complete, Later, Closed };

  // Waits on this thread, briefly, for the head of the connection's next request. A client
  // that calls again at once (as a busy page does) is then answered by the thread that
  // answered it last, as on a server with a thread per connection, instead of going through
  // the head reader and waiting for a thread anew each time; one that is slower, or sends its
  // head in pieces, goes to the head reader, which holds no thread for it. Few connections wait
  // here at once (kMaxLingering), so connections cost no thread each however many there are.
  NextHead await_next_head(int fd, std::string& received) {
    if (lingering_.fetch_add(1) >= kMaxLingering) {
      lingering_.fetch_sub(1);
      return NextHead::Later;
    }
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(kLinger.count()));
    } while (n < 0 && errno == EINTR);
    lingering_.fetch_sub(1);
    if (n <= 0) return NextHead::Later;
    char chunk[4096];
    for (;;) {
      ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        received.append(chunk, static_cast<size_t>(got));
        if (head_complete(received)) return NextHead::Complete;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return NextHead::Later;
      // Closed by the client, or failed.
      return NextHead::Closed;
    }
  }

  int epoll_;
  std::atomic<int> lingering_ = 0;
  std::atomic<int> body_readers_ = 0;
  // Whether the request this thread answers holds a place among the body readers.
  static thread_local bool t_reads_body;
  std::mutex mutex_;
  std::unordered_map<int, Waiting> waiting_;
  // Threads for answering: the pool grows whenever all of its threads are busy, so open event
  // streams and calls waiting on long work never leave a new request waiting for a thread;
  // threads beyond a small core end once idle.
  TaskPool pool_{8, std::chrono::seconds(10)};
};

thread_local bool LoopbackServer::t_reads_body = false;

// One open event stream.
struct Subscriber {
  std::string window;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> queue;
  bool greeted = false;
};

class ServeShell : public ShellHost {
 public:
  ServeShell() : loop_(g_main_loop_new(nullptr, FALSE)) {
    visible_["main"] = true;
    visible_["assistant"] = false;
  }

  void emit(std::string_view name, const Json& payload, EventTarget to) override {
    std::string frame = "event: ";
    frame.append(name);
    frame += "\ndata: ";
    frame += json_text(payload);
    frame += "\n\n";
    std::lock_guard lock(subscribers_mutex_);
    for (const auto& s : subscribers_) {
      if (to == EventTarget::Main && s->window != "main") continue;
      if (to == EventTarget::Assistant && s->window != "assistant") continue;
      std::lock_guard sl(s->mutex);
      s->queue.push_back(frame);
      s->ready.notify_one();
    }
  }

  void run_on_main(std::function<void()> work) override { post_to_main_loop(std::move(work)); }

  void show_main_window() override {
    {
      std::lock_guard lock(windows_mutex_);
      minimized_.erase("main");
    }
    set_window_visible("main", true);
    hide_assistant_window();
  }

  void hide_assistant_window() override {
    emit("assistant-visible", false, EventTarget::Assistant);
    set_window_visible("assistant", false);
  }

  void set_window_visible(std::string_view label, bool visible) override {
    std::lock_guard lock(windows_mutex_);
    visible_[std::string(label)] = visible;
  }

  bool window_visible(std::string_view label) const override {
    std::lock_guard lock(windows_mutex_);
    auto it = visible_.find(std::string(label));
    return it != visible_.end() && it->second;
  }

  // The two windows are virtual here: they are shown, hidden and minimised, and take sizes, but
  // no screen shows them, so nothing has the keyboard focus and no monitor places them.
  bool has_window(std::string_view label) const override { return label == "main" || label == "assistant"; }
  std::optional<bool> window_focused(std::string_view) override { return std::nullopt; }
  std::optional<bool> window_minimized(std::string_view label) override {
    if (!has_window(label)) return std::nullopt;
    std::lock_guard lock(windows_mutex_);
    return minimized_.count(std::string(label)) != 0;
  }
  std::optional<bool> window_shown(std::string_view label) override {
    if (!has_window(label)) return std::nullopt;
    return window_visible(label);
  }
  void minimize_window(std::string_view label) override {
    if (!has_window(label)) throw Error(std::string(label) + " window missing");
    std::lock_guard lock(windows_mutex_);
    minimized_.insert(std::string(label));
  }
  std::optional<MonitorFrame> assistant_monitor() override { return std::nullopt; }
  void set_assistant_frame(PanelSize, std::optional<PhysicalPoint>) override {}
  void raise_assistant() override { set_window_visible("assistant", true); }

  [[noreturn]] void run(const ServeOptions& options) {
    hold_data_folder("serve mode, choosing its port");
    run_setup();
    configure_server();
    int port = options.port;
    if (port == 0) {
      port = server_.bind_to_any_port("127.0.0.1");
      if (port <= 0) fail("could not bind a port on 127.0.0.1");
    } else if (!server_.bind_to_port("127.0.0.1", port)) {
      fail("could not bind 127.0.0.1:" + std::to_string(port));
    }
    if (!server_.raise_backlog(kListenBacklog)) log_line("could not raise the listen queue");
    port_ = port;
    describe_data_folder("serve mode at http://127.0.0.1:" + std::to_string(port) + "/");
    std::thread([this] { server_.listen_after_bind(); }).detach();

    quit_on_signals();

    std::printf("vellora: serving http://127.0.0.1:%d/#key=%s\n", port, invoke_key().c_str());
    std::fflush(stdout);
    g_main_loop_run(loop_);
    end_process(exit_code_);
  }

 protected:
  void exit_now(int code) override {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }

  void hide_all_windows() override {
    set_window_visible("main", false);
    set_window_visible("assistant", false);
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    log_line(why);
    std::fflush(stderr);
    std::quick_exit(1);
  }

  bool host_allowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string port = ":" + std::to_string(port_);
    return host == "127.0.0.1" + port || host == "localhost" + port;
  }

  void configure_server() {
    // The library's default socket options add SO_REUSEPORT, which lets another process of the
    // same user bind this port too and receive calls with the key in their headers. The socket is
    // exclusive: SO_REUSEADDR alone only allows a restart over connections in TIME_WAIT, and on
    // Linux never a second bind while this one listens.
    server_.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000);
    // A connection that sends nothing, or a request too slowly, is closed.
    server_.set_keep_alive_timeout(5);
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(5, 0);
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.new_task_queue = [] { return new AcceptedSockets(); };
    // The library's own refusals (a malformed request line or header, a line too long, no
    // route) come without a body of ours and leave the request's body, if any, unread: the
    // connection ends with them. Answers of ours all carry a content type.
    server_.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (!res.has_header("Content-Type")) res.set_header("Connection", "close");
          return httplib::Server::HandlerResponse::Unhandled;
        }));
    // The library answers "Expect: 100-continue" before routing: a request that will be refused
    // gets its refusal instead, so the client never sends the body.
    server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "POST") return 100;
      return refuse_invoke_early(req, res) ? res.status : 100;
    });
    // Runs after the request line and headers are read and before any of the body is.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      using R = httplib::Server::HandlerResponse;
      if (!host_allowed(req)) {
        refuse(res, 403, "This address is not served here");
        return R::Handled;
      }
      // Paths are short in this contract; a long one is refused before any route pattern sees it.
      if (req.path.size() > 256) {
        refuse(res, 404, "Not found");
        return R::Handled;
      }
      if (req.method == "GET" || req.method == "HEAD") {
        // Nothing here reads a body: one sent along must not be taken for the next request.
        if (declares_body(req)) res.set_header("Connection", "close");
        server_.body_read();
        if (req.path == "/events") {
          serve_events(req, res);
        } else {
          serve_asset(req, res);
        }
        return R::Handled;
      }
      return refuse_invoke_early(req, res) ? R::Handled : R::Unhandled;
    });
    const char* route = R"(/invoke/([^/]*))";
    server_.Post(route, [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& read_body) {
      std::string body;
      bool too_large = false;
      bool read = read_body([&](const char* data, size_t size) {
        // A chunked or compressed body has no length to check beforehand.
        if (body.size() + size > kMaxBodyBytes) {
          too_large = true;
          return false;
        }
        body.append(data, size);
        return true;
      });
      server_.body_read();
      if (too_large) {
        refuse(res, 413, kTooLarge);
        return;
      }
      if (!read) {
        refuse(res, 400, "The request's body could not be read");
        return;
      }
      serve_invoke(req, body, res);
    });
    server_.Post(route, [this](const httplib::Request& req, httplib::Response& res) {
      server_.body_read();
      serve_invoke(req, req.body, res);
    });
  }

  // Refuses a request other than a keyed call of a command with a body it may send, before any
  // of the body is read; false when it may go on.
  bool refuse_invoke_early(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      refuse(res, 403, "This address is not served here");
    } else if (req.path.size() > 256 || req.method != "POST" || req.path.rfind("/invoke/", 0) != 0 ||
               req.path.find('/', 8) != std::string::npos) {
      refuse(res, 404, "Not found");
    } else if (!key_matches(invoke_key(), req.get_header_value("X-Vellora-Key"))) {
      // The key is checked before the body is read, so a caller without it costs nothing.
      refuse(res, 403, "Missing or wrong key");
    } else if (declared_length(req) > kMaxBodyBytes) {
      refuse(res, 413, kTooLarge);
    } else {
      return false;
    }
    return true;
  }

  static bool declares_body(const httplib::Request& req) {
    return declared_length(req) != 0 || req.has_header("Transfer-Encoding");
  }

  // The body length the request declares; 0 when it declares none it can be held to.
  static uint64_t declared_length(const httplib::Request& req) {
    std::string text = req.get_header_value("Content-Length");
    uint64_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    return error == std::errc() && end == text.data() + text.size() ? length : 0;
  }

  static constexpr const char* kTooLarge = "The request is too large";
  static constexpr const char* kTooCostly =
      "The request's arguments would take more memory to read than Vellora gives a request";

  // Answers `status` with `message` as a JSON string and ends the connection, whose unread
  // body must not be taken for the next request.
  static void refuse(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_header("Connection", "close");
    send_as_is(res, json_text(Json(message)), "application/json");
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = find_asset(req.path);
    if (asset == nullptr) {
      res.status = 404;
      send_as_is(res, "Not found", "text/plain");
      return;
    }
    res.set_header("Content-Security-Policy", std::string(content_security_policy()));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    std::string_view body = asset->bytes;
    if (!asset->gzip.empty() || !asset->br.empty()) {
      res.set_header("Vary", "Accept-Encoding");
      std::string accepted = req.get_header_value("Accept-Encoding");
      if (!asset->br.empty() && accepts_coding(accepted, "br")) {
        res.set_header("Content-Encoding", "br");
        body = asset->br;
      } else if (!asset->gzip.empty() && accepts_coding(accepted, "gzip")) {
        res.set_header("Content-Encoding", "gzip");
        body = asset->gzip;
      }
    }
    // The embedded bytes live as long as the program.
    send_as_is(res, nullptr, body, asset->mime);
  }

  // The key was checked before the body was read (see the pre-routing handler).
  void serve_invoke(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    // Held to the bound peers' answers are held to: 8 MB of empty records would take hundreds
    // of megabytes as a document, and as many records for the command to go through.
    if (!json_cost_within_bound(body)) {
      refuse(res, 400, kTooCostly);
      return;
    }
    Body read = read_body(body);
    Call call{req.matches[1].str(), std::move(read.payload), "main", Reply(nullptr), std::move(read.faults)};
    std::string window = req.get_header_value("X-Vellora-Window");
    if (window == "assistant") call.window = window;
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    call.reply = Reply([answer](bool ok, std::string json) { answer->set_value({ok, std::move(json)}); });
    if (Dispatcher::runs_on_pool(call.name)) {
      dispatcher().dispatch(std::move(call));
    } else {
      run_on_main([this, call = std::move(call)]() mutable { dispatcher().dispatch(std::move(call)); });
    }
    auto [ok, json] = future.get();
    // A browser logs every 4xx answer as a failed resource, and a refusal is an answer the page
    // expects: the page asks for refusals as 200 marked by a header. Other clients keep the 400.
    bool marked = !ok && req.get_header_value("X-Vellora-Refusals") == "marked";
    res.status = ok || marked ? 200 : 400;
    if (marked) res.set_header("X-Vellora-Refused", "true");
    send_as_is(res, std::move(json), "application/json");
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    std::string key =
        req.has_header("X-Vellora-Key") ? req.get_header_value("X-Vellora-Key") : req.get_param_value("key");
    if (!key_matches(invoke_key(), key)) {
      res.status = 403;
      send_as_is(res, "\"Missing or wrong key\"", "application/json");
      return;
    }
    auto sub = std::make_shared<Subscriber>();
    sub->window = req.get_param_value("window") == "assistant" ? "assistant" : "main";
    {
      std::lock_guard lock(subscribers_mutex_);
      if (subscribers_.size() >= kMaxEventStreams) {
        res.status = 503;
        res.set_header("Connection", "close");
        send_as_is(res, "\"Too many event streams are open\"", "application/json");
        return;
      }
      subscribers_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::deque<std::string> batch;
          bool greet = false;
          {
            std::unique_lock lock(sub->mutex);
            if (!sub->greeted) {
              sub->greeted = true;
              greet = true;
            } else {
              sub->ready.wait_for(lock, std::chrono::seconds(15), [&] { return !sub->queue.empty(); });
              batch.swap(sub->queue);
            }
          }
          // The first frame tells the client the stream is live and subscribed.
          if (greet) return sink.write(": connected\n\n", 13);
          if (batch.empty()) return sink.write(": keep-alive\n\n", 14);
          for (const auto& frame : batch) {
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return true;
        },
        [this, sub](bool) {
          std::lock_guard lock(subscribers_mutex_);
          std::erase(subscribers_, sub);
        });
  }

  GMainLoop* loop_;
  LoopbackServer server_;
  int port_ = 0;
  int exit_code_ = 0;
  mutable std::mutex windows_mutex_;
  std::map<std::string, bool> visible_;
  std::set<std::string> minimized_;
  std::mutex subscribers_mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace

void run_serve(const ServeOptions& options) {
  // Never freed: threads may use it until the process ends.
  auto* shell = new ServeShell();
  shell->run(options);
}

}  // namespace vellora
