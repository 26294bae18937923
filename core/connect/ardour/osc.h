#pragma once
// Open Sound Control as Ardour's control surface speaks it: our own encoder and decoder, the
// loopback UDP socket, and the route-list question that tells whether Ardour answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellora::osc {

// An argument whose value is not used (time tags, blobs, colours, MIDI, flags, unknown tags).
struct Other {
  bool operator==(const Other&) const = default;
};

// One decoded argument: "i", "f", "s"/"S", "h", "d", or anything else.
using OscArg = std::variant<int32_t, float, std::string, int64_t, double, Other>;

// One decoded message: its address and arguments in order.
struct OscMessage {
  std::string address;
  std::vector<OscArg> args;
};

// The bytes of a message without arguments: the address NUL-padded to a multiple of 4, then
// "," padded the same way.
std::string osc_encode(std::string_view address);

// The bytes of a message with one string argument ("s"). Throws Error when `text` holds a NUL,
// which would end it early.
std::string osc_encode(std::string_view address, std::string_view text);

// A string read from a datagram and the offset just after its padding.
struct OscString {
  std::string text;
  size_t next = 0;
};

// Reads the NUL-terminated string at `pos` (invalid UTF-8 becomes U+FFFD). Throws Error
// "unterminated OSC string" or "OSC string runs past the packet".
OscString read_osc_string(std::string_view data, size_t pos);

// The messages of one datagram: one for a message, every message of every element, depth
// first, for a bundle. An address must begin with "/", except Ardour's reply address
// "#reply". Throws Error "OSC packet too short", "not an OSC message", a string error, or
// "OSC bundle nested too deeply" past 32 levels of bundles.
std::vector<OscMessage> osc_decode(std::string_view data);

// The datagram channel the route-list question runs over; the real one is `OscSocket`,
// tests may put their own peer behind it.
class OscChannel {
 public:
  virtual ~OscChannel() = default;
  // Sends one datagram to the peer; throws Error with the system's text on failure ("Ardour
  // didn't answer over OSC" when the port refuses).
  virtual void send(std::string_view datagram) = 0;
  // Receives one datagram, waiting at most `wait`; nullopt when the wait ends first. Throws
  // Error "Ardour didn't answer over OSC" when the port refused an earlier datagram, or the
  // system's text on other failures.
  virtual std::optional<std::string> receive(std::chrono::microseconds wait) = 0;
  // Throws away whatever datagrams are already waiting.
  virtual void drain() = 0;
};

// A UDP socket bound to 127.0.0.1 on a system-chosen port and connected to 127.0.0.1:port,
// so the kernel delivers only datagrams that come from Ardour's port.
class OscSocket final : public OscChannel {
 public:
  // Throws Error "Couldn't open a network socket" (with the system's error beneath).
  explicit OscSocket(uint16_t port);
  ~OscSocket() override;
  OscSocket(const OscSocket&) = delete;
  OscSocket& operator=(const OscSocket&) = delete;

  uint16_t port() const { return port_; }
  // The local port the system chose.
  uint16_t local_port() const;

  void send(std::string_view datagram) override;
  std::optional<std::string> receive(std::chrono::microseconds wait) override;
  void drain() override;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Sends `address` without arguments ("/strip/list", "/save_state", "/add_marker").
void osc_send(OscChannel& channel, std::string_view address);
// Sends `address` with one string argument ("/add_marker" and the marker's name).
void osc_send(OscChannel& channel, std::string_view address, std::string_view text);

// What the route list told: audio and MIDI tracks counted, and Ardour's sample rate (absent
// when it sent none, a non-number, or 0).
struct RouteList {
  uint32_t tracks = 0;
  std::optional<uint32_t> sample_rate;
};

// Options of the route-list question.
struct RouteListOptions {
  std::chrono::milliseconds window{400};
};

// Asks "/strip/list" and counts the replies until "end_route_list". Replies addressed
// "#reply" (Ardour's own) or "/reply" count; datagrams that don't decode are ignored.
// Throws Error "Ardour didn't answer over OSC" when the window ends or the port refuses,
// or the system's error text for other failures.
RouteList query_route_list(OscChannel& channel, const RouteListOptions& options = {});

// Keeps one socket for a port: reopens it when the port changes. The connection monitor
// holds one of these in its state.
class OscSocketSlot {
 public:
  // The socket for `port`, opened (or reopened) as needed.
  OscSocket& for_port(uint16_t port);
  // The open socket, if any (the live actions use the one the monitor opened).
  OscSocket* current() { return socket_ ? &*socket_ : nullptr; }
  void close() { socket_.reset(); }

 private:
  std::optional<OscSocket> socket_;
};

// Sends a live action's message ("/save_state", "/add_marker") through the monitor's socket;
// throws Error "Ardour isn't connected over OSC" when none is open.
void osc_action(OscSocketSlot& slot, std::string_view address);

}  // namespace vellora::osc
