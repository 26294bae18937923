/*
 * Encodes and decodes OSC packets, carries them over a loopback UDP socket and asks Ardour for its
 * route list. The decoder flattens nested bundles into one list of messages and throws Error on a
 * malformed packet. A route query first empties the channel, then sends its request and counts
 * tracks from the replies until the end marker arrives or its time window runs out. The slot keeps
 * one socket for the port last asked for, and actions are sent through that socket.
 */
#include "core/connect/ardour/osc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora::osc {
namespace {

constexpr const char* kTooShort = "OSC packet too short";
constexpr const char* kNoAnswer = "Ardour didn't answer over OSC";
// More than a UDP datagram over IPv4 can carry, so a received one is never cut short.
constexpr size_t kMaxDatagram = 65536;
// Bounds the recursion in `decode_into`. A nested bundle costs only 20 bytes, 16 for its header
// and 4 for its size, so one datagram could otherwise nest thousands deep.
constexpr int kMaxBundleDepth = 32;

Error system_error(const char* what) {
  // Reads `errno`, so it has to be called before anything else that may change it.
  return Error(what, Error(std::strerror(errno)));
}

uint32_t be32(std::string_view data, size_t pos) {
  // Does no bounds check: callers make sure that four bytes exist at `pos`. The bytes 00 00 BB 80
  // give 48000.
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t be64(std::string_view data, size_t pos) {
  return (uint64_t(be32(data, pos)) << 32) | be32(data, pos + 4);
}

// The string's bytes as they are, and the offset after its padding.
std::pair<std::string_view, size_t> raw_string(std::string_view data, size_t pos) {
  // The position is tested first because a string may be expected exactly where the packet ends,
  // which then counts as unterminated.
  const size_t nul = pos < data.size() ? data.find('\0', pos) : std::string_view::npos;
  if (nul == std::string_view::npos) throw Error("unterminated OSC string");
  const size_t length = nul - pos;
  // The closing NUL is part of the padded size, so a length of 5 takes 8 bytes, a length of 4 also
  // takes 8 and an empty string takes 4.
  const size_t next = pos + (length - length % 4) + 4;
  if (next > data.size()) throw Error("OSC string runs past the packet");
  return {data.substr(pos, length), next};
}

void need(std::string_view data, size_t pos, size_t bytes) {
  // Comparing `pos` first keeps the unsigned subtraction from wrapping, and subtracting instead of
  // adding keeps a huge `bytes` from overflowing the sum.
  if (pos > data.size() || data.size() - pos < bytes) throw Error(kTooShort);
}

OscMessage decode_message(std::string_view data) {
  OscMessage message;
  auto [address, pos] = raw_string(data, 0);
  // Ardour answers queries at "#reply", which is not an OSC address pattern but is what it
  // really sends; anything else must be an address.
  if (address.empty() || (address[0] != '/' && address != "#reply")) throw Error("not an OSC message");
  message.address = to_valid_utf8(address);
  // A message may end after its address, with no type tags at all; it then has no arguments.
  if (pos == data.size()) return message;
  auto [tags, after_tags] = raw_string(data, pos);
  pos = after_tags;
  // Index 0 is the comma that opens the tag string. From there on each tag adds one argument, even
  // when its value isn't kept, so an argument's index is its tag's index minus one.
  for (size_t i = 1; i < tags.size(); ++i) {
    switch (tags[i]) {
      case 'i':
        need(data, pos, 4);
        message.args.emplace_back(static_cast<int32_t>(be32(data, pos)));
        pos += 4;
        break;
      case 'f': {
        need(data, pos, 4);
        const uint32_t bits = be32(data, pos);
        float value;
        // Copying the bits reinterprets them as a float without breaking the aliasing rules.
        std::memcpy(&value, &bits, 4);
        message.args.emplace_back(value);
        pos += 4;
        break;
      }
      case 's':
      case 'S': {
        auto text = read_osc_string(data, pos);
        message.args.emplace_back(std::move(text.text));
        pos = text.next;
        break;
      }
      case 'h':
        need(data, pos, 8);
        message.args.emplace_back(static_cast<int64_t>(be64(data, pos)));
        pos += 8;
        break;
      case 'd': {
        need(data, pos, 8);
        const uint64_t bits = be64(data, pos);
        double value;
        std::memcpy(&value, &bits, 8);
        message.args.emplace_back(value);
        pos += 8;
        break;
      }
      case 't':
        need(data, pos, 8);
        message.args.emplace_back(Other{});
        pos += 8;
        break;
      case 'b': {
        need(data, pos, 4);
        const uint64_t length = be32(data, pos);
        pos += 4;
        // Blob data is padded to a multiple of four without a closing NUL: 5 bytes take 8, but 4
        // take just 4. The 64-bit arithmetic keeps a length near the 32-bit maximum from wrapping
        // to a small number.
        const uint64_t padded = (length + 3) / 4 * 4;
        need(data, pos, padded);
        message.args.emplace_back(Other{});
        pos += padded;
        break;
      }
      case 'c':
      case 'm':
      case 'r':
        need(data, pos, 4);
        message.args.emplace_back(Other{});
        pos += 4;
        break;
      default:
        // A tag not listed above is taken to have no data, as is true of OSC's T, F, N and I, so
        // the position stays where it is.
        message.args.emplace_back(Other{});
        break;
    }
  }
  return message;
}

void decode_into(std::string_view data, std::vector<OscMessage>& out, int depth) {
  // The explicit length of 8 keeps the NUL in the comparison; a view made from the plain literal
  // would stop before it.
  if (data.size() > 7 && data.substr(0, 8) == std::string_view("#bundle\0", 8)) {
    if (depth >= kMaxBundleDepth) throw Error("OSC bundle nested too deeply");
    // The marker and the time tag; then each element's size and bytes.
    size_t pos = 16;
    // Fewer than four bytes left over can't hold another size and are ignored, so a bundle with
    // only its header yields no messages.
    while (data.size() >= pos + 4) {
      const size_t size = be32(data, pos);
      pos += 4;
      // The loop condition guarantees that `pos` is still within the data here, so the subtraction
      // can't wrap.
      if (size > data.size() - pos) throw Error(kTooShort);
      decode_into(data.substr(pos, size), out, depth + 1);
      pos += size;
    }
    return;
  }
  out.push_back(decode_message(data));
}

std::optional<uint32_t> sample_rate_of(const OscArg& arg) {
  double value;
  if (auto* i = std::get_if<int32_t>(&arg)) {
    value = *i;
  } else if (auto* f = std::get_if<float>(&arg)) {
    value = *f;
  } else if (auto* l = std::get_if<int64_t>(&arg)) {
    value = static_cast<double>(*l);
  } else if (auto* d = std::get_if<double>(&arg)) {
    value = *d;
  } else {
    return std::nullopt;
  }
  if (!(value > 0)) return std::nullopt;  // NaN too
  // Converting a double beyond the target's range is undefined, so large values are capped first.
  // A fraction such as 0.5 truncates to 0 and is refused below.
  const auto rate = value >= 4294967295.0 ? uint32_t(4294967295u) : static_cast<uint32_t>(value);
  if (rate == 0) return std::nullopt;
  return rate;
}

}  // namespace

std::string osc_encode(std::string_view address) {
  std::string out(address);
  // Adds one to four NULs, so there is always a terminator: the 11 characters of "/strip/list" get
  // one, while an address of 8 would get four.
  out.append(4 - address.size() % 4, '\0');
  // An empty type tag string, meaning no arguments, padded to four bytes.
  out += ",";
  out.append(3, '\0');
  return out;
}

std::string osc_encode(std::string_view address, std::string_view text) {
  // The receiver would end the string at an inner NUL and look for its padding in the wrong place.
  if (text.find('\0') != std::string_view::npos)
    throw Error("A name sent to Ardour can't hold a NUL character");
  std::string out(address);
  out.append(4 - address.size() % 4, '\0');
  out += ",s";
  out.append(2, '\0');
  out += text;
  out.append(4 - text.size() % 4, '\0');
  return out;
}

OscString read_osc_string(std::string_view data, size_t pos) {
  auto [raw, next] = raw_string(data, pos);
  return {to_valid_utf8(raw), next};
}

std::vector<OscMessage> osc_decode(std::string_view data) {
  std::vector<OscMessage> out;
  decode_into(data, out, 0);
  return out;
}

OscSocket::OscSocket(uint16_t port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw system_error("Couldn't open a network socket");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The local port stays 0, so the kernel picks a free one; only the peer gets `port`.
  sockaddr_in peer = local;
  peer.sin_port = htons(port);
  // Connecting the socket makes the kernel drop datagrams from any other port, so another
  // local process can't forge Ardour's replies; it also reports a closed port as ECONNREFUSED.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    // The error is built before closing because `close` may overwrite `errno`. The descriptor is
    // closed by hand since a constructor that throws never gets its destructor run.
    Error error = system_error("Couldn't open a network socket");
    ::close(fd_);
    throw error;
  }
}

OscSocket::~OscSocket() {
  ::close(fd_);
}

uint16_t OscSocket::local_port() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // A failed lookup gives 0, which is no usable port number.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void OscSocket::send(std::string_view datagram) {
  if (::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) {
    // The refusal answers an earlier datagram, since the kernel learns of a closed port only after
    // sending. A first send can therefore succeed with nobody listening.
    if (errno == ECONNREFUSED) throw Error(kNoAnswer);
    throw Error(std::strerror(errno));
  }
}

std::optional<std::string> OscSocket::receive(std::chrono::microseconds wait) {
  pollfd pfd{fd_, POLLIN, 0};
  // Waits at least one microsecond, so a zero or negative wait never becomes an invalid timeout. A
  // wait of 1,500,000 splits into 1 second and 500,000,000 nanoseconds.
  const auto us = std::max<int64_t>(1, wait.count());
  timespec timeout{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  const int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
  if (ready < 0) {
    // An interrupted wait looks like a timeout to the caller, which has to consult its own clock
    // to tell whether time is really up.
    if (errno == EINTR) return std::nullopt;
    throw Error(std::strerror(errno));
  }
  if (ready == 0) return std::nullopt;
  std::string buffer(kMaxDatagram, '\0');
  // Must not block even after a successful poll, because the kernel can still discard a datagram
  // it had announced, for instance over a bad checksum.
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    if (errno == ECONNREFUSED) throw Error(kNoAnswer);
    throw Error(std::strerror(errno));
  }
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

void OscSocket::drain() {
  std::string buffer(kMaxDatagram, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Zero counts as a datagram too, since UDP allows empty ones; only an empty queue ends the
    // loop.
    if (n >= 0) continue;
    // A refusal left over from an earlier send is consumed here too; the next send reports
    // a port that is still closed.
    if (errno == ECONNREFUSED || errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    throw Error(std::strerror(errno));
  }
}

void osc_send(OscChannel& channel, std::string_view address) {
  channel.send(osc_encode(address));
}

void osc_send(OscChannel& channel, std::string_view address, std::string_view text) {
  channel.send(osc_encode(address, text));
}

RouteList query_route_list(OscChannel& channel, const RouteListOptions& options) {
  using clock = std::chrono::steady_clock;
  // Has to come before the request: replies left from an earlier query would be counted again, or
  // their end marker would finish this one too soon.
  channel.drain();
  osc_send(channel, "/strip/list");
  const auto start = clock::now();
  RouteList result;
  for (;;) {
    const auto remaining = options.window - (clock::now() - start);
    if (remaining <= clock::duration::zero()) throw Error(kNoAnswer);
    // A remainder below one microsecond rounds down to 0 and is raised to 1.
    const auto wait = std::max(std::chrono::microseconds(1),
                               std::chrono::duration_cast<std::chrono::microseconds>(remaining));
    auto datagram = channel.receive(wait);
    if (!datagram) {
      // Receiving nothing may only mean an interrupted wait, so the clock decides whether to give
      // up.
      if (clock::now() - start >= options.window) throw Error(kNoAnswer);
      continue;
    }
    std::vector<OscMessage> messages;
    try {
      messages = osc_decode(*datagram);
    } catch (const Error&) {
      continue;  // another surface's or a garbled datagram: not part of the route list
    }
    for (const auto& message : messages) {
      if (message.args.empty()) continue;
      // Replies are told apart by their first argument, not by their address. Kinds other than the
      // two track kinds and the end marker are passed over.
      const auto* kind = std::get_if<std::string>(&message.args[0]);
      if (!kind) continue;
      if (*kind == "AT" || *kind == "MT") {
        ++result.tracks;
      } else if (*kind == "end_route_list") {
        // The rate is optional: without a usable second argument it stays unset and the list still
        // counts as complete. Only this marker returns a result, so a list cut short ends in an
        // error and not in a low count.
        if (message.args.size() > 1) result.sample_rate = sample_rate_of(message.args[1]);
        return result;
      }
    }
  }
}

OscSocket& OscSocketSlot::for_port(uint16_t port) {
  if (!socket_ || socket_->port() != port) {
    // The old socket is closed before the new one is opened. If opening throws, the slot stays
    // empty and a later action reports that Ardour isn't connected.
    socket_.reset();
    socket_.emplace(port);
  }
  return *socket_;
}

void osc_action(OscSocketSlot& slot, std::string_view address) {
  // Uses the socket that `for_port` left in the slot and never opens one. Nothing is read back, so
  // returning means the datagram was sent, not that Ardour acted on it.
  OscSocket* socket = slot.current();
  if (!socket) throw Error("Ardour isn't connected over OSC");
  osc_send(*socket, address);
}

}  // namespace vellora::osc
