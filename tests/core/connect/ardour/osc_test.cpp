// The OSC codec, the route-list question over a scripted channel and over a real loopback
// socket, and liblo's command-line tools as an independent codec.
#include "core/connect/ardour/osc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "core/base/error.h"
#include "support/tools.h"

namespace vellora::osc {
namespace {

using namespace std::chrono_literals;

// An OSC string: the text, a NUL, padded to a multiple of 4.
std::string pad(std::string_view text) {
  std::string out(text);
  // Adds one to four NULs, never zero, so the text is terminated even when its length is already a
  // multiple of 4: "ab" gets 2, "abcd" gets 4 and takes 8 bytes.
  out.append(4 - text.size() % 4, '\0');
  return out;
}

std::string be32(uint32_t v) {
  // Big-endian, as OSC requires, whatever the host's byte order: 48000 is 0x0000BB80 and becomes
  // 00 00 BB 80.
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string be64(uint64_t v) {
  return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}

std::string f32(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return be32(bits);
}

std::string f64(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return be64(bits);
}

std::string bundle(const std::vector<std::string>& elements) {
  // The explicit length 8 keeps the NUL that ends "#bundle". A time tag of 1 is OSC's value for
  // "immediately".
  std::string out = std::string("#bundle\0", 8) + be64(1);
  for (const auto& e : elements) out += be32(uint32_t(e.size())) + e;
  return out;
}

// Gives an empty string when decoding succeeds, so a case that expects a message also fails if the
// datagram is accepted.
std::string error_of(std::string_view data) {
  try {
    osc_decode(data);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Osc, EncodesMessagesWithoutArguments) {
  // The literals hold NULs, so their lengths are passed explicitly. Here 11 characters pad to 12
  // and the empty type tag string "," pads to 4, which makes 16.
  EXPECT_EQ(osc_encode("/save_state"), std::string("/save_state\0,\0\0\0", 16));
  EXPECT_EQ(osc_encode("/strip/list").size(), 16u);
  EXPECT_EQ(osc_encode("/ab"), std::string("/ab\0,\0\0\0", 8));
  EXPECT_EQ(osc_encode("/abcd"), std::string("/abcd\0\0\0,\0\0\0", 12));
}

TEST(Osc, DecodesArguments) {
  auto one = [](const std::string& data) {
    auto messages = osc_decode(data);
    EXPECT_EQ(messages.size(), 1u);
    return messages.at(0);
  };
  // A message that ends after its address, with no type tag string at all, is accepted as having
  // no arguments.
  EXPECT_TRUE(one(pad("/ping")).args.empty());
  EXPECT_EQ(one(pad("/ping")).address, "/ping");

  auto isf = one(pad("/x") + pad(",isf") + be32(uint32_t(-7)) + pad("abcd") + f32(1.5f));
  ASSERT_EQ(isf.args.size(), 3u);
  EXPECT_EQ(std::get<int32_t>(isf.args[0]), -7);
  EXPECT_EQ(std::get<std::string>(isf.args[1]), "abcd");  // 4 characters take 8 bytes
  EXPECT_EQ(std::get<float>(isf.args[2]), 1.5f);

  auto wide = one(pad("/x") + pad(",hdS") + be64(uint64_t(-48000)) + f64(0.25) + pad("S"));
  EXPECT_EQ(std::get<int64_t>(wide.args[0]), -48000);
  EXPECT_EQ(std::get<double>(wide.args[1]), 0.25);
  EXPECT_EQ(std::get<std::string>(wide.args[2]), "S");

  // Skipped and byte-less tags keep their place, and what follows still reads right.
  auto skipped = one(pad("/x") + pad(",TtbcNi") + be64(5) + be32(5) + std::string("12345\0\0\0", 8) +
                     be32(0xff0000ff) + be32(9));
  // T and N take no bytes, t takes 8, b takes a 4-byte length plus its data padded to 8, and c
  // takes 4. A wrong size for any of them would shift the final integer away from 9.
  ASSERT_EQ(skipped.args.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<Other>(skipped.args[i])) << i;
  EXPECT_EQ(std::get<int32_t>(skipped.args[5]), 9);

  // Ardour's reply address, and text that isn't UTF-8.
  auto reply = one(pad("#reply") + pad(",s") + pad("A\xff"));
  EXPECT_EQ(reply.address, "#reply");
  // The byte 0xff can't occur in UTF-8, so it comes back as the replacement character U+FFFD,
  // which is EF BF BD.
  EXPECT_EQ(std::get<std::string>(reply.args[0]), "A\xEF\xBF\xBD");
}

TEST(Osc, RefusesMalformedDatagrams) {
  // The blob length 0xffffffff matters because rounding it up to a multiple of 4 in 32 bits would
  // wrap to 0 and slip past a size check. The last case shows that one bad element refuses the
  // whole bundle, valid messages included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {pad("status"), "not an OSC message"},
      {pad(""), "not an OSC message"},
      {pad("#replyX"), "not an OSC message"},
      {"", "unterminated OSC string"},
      {"/abc", "unterminated OSC string"},
      {std::string("/ab\0\0", 5), "OSC string runs past the packet"},  // padding past 4 bytes
      {std::string("/abc\0", 5), "OSC string runs past the packet"},
      {pad("/x") + pad(",i"), "OSC packet too short"},
      {pad("/x") + pad(",i") + "\0\0\0", "OSC packet too short"},
      {pad("/x") + pad(",d") + be32(0), "OSC packet too short"},
      {pad("/x") + pad(",b") + be32(5) + "12345", "OSC packet too short"},
      {pad("/x") + pad(",b") + be32(0xffffffff), "OSC packet too short"},
      {pad("/x") + pad(",s") + "abc", "unterminated OSC string"},
      {std::string("#bundle\0", 8) + be64(1) + be32(100) + pad("/x"), "OSC packet too short"},
      {bundle({pad("/ok"), pad("bad")}), "not an OSC message"},
  };
  for (const auto& [data, message] : cases)
    EXPECT_EQ(error_of(data), message) << testing::PrintToString(data);
}

TEST(Osc, DecodesBundlesDepthFirst) {
  EXPECT_TRUE(osc_decode(std::string("#bundle\0", 8) + be64(1)).empty());
  EXPECT_TRUE(osc_decode(std::string("#bundle\0", 8) + be64(1) + "\0\0").empty());
  auto messages = osc_decode(bundle({pad("/a"), bundle({pad("/b"), bundle({pad("/c")})}), pad("/d")}));
  std::vector<std::string> addresses;
  for (const auto& m : messages) addresses.push_back(m.address);
  EXPECT_EQ(addresses, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));

  std::string deep = pad("/x");
  // The three levels above decode; forty must hit the decoder's nesting limit instead of recursing
  // for as long as the datagram asks.
  for (int i = 0; i < 40; ++i) deep = bundle({deep});
  EXPECT_EQ(error_of(deep), "OSC bundle nested too deeply");
}

// A channel that answers "/strip/list" with scripted datagrams, then stays silent.
class ScriptedChannel final : public OscChannel {
 public:
  explicit ScriptedChannel(std::vector<std::string> replies) : replies_(replies.begin(), replies.end()) {}
  void send(std::string_view datagram) override { sent.emplace_back(datagram); }
  std::optional<std::string> receive(std::chrono::microseconds wait) override {
    if (replies_.empty()) {
      // Sleeping for the whole wait lets the caller's time window run out as it would on a quiet
      // socket, without a busy loop.
      std::this_thread::sleep_for(wait);
      return std::nullopt;
    }
    auto next = replies_.front();
    replies_.pop_front();
    return next;
  }
  // Only counts the call. The scripted replies are queued before the question is asked, so really
  // emptying the queue here would throw them away.
  void drain() override { ++drains; }
  std::vector<std::string> sent;
  int drains = 0;

 private:
  std::deque<std::string> replies_;
};

std::string strip(std::string_view kind) {
  return pad("#reply") + pad(",sis") + pad(kind) + be32(1) + pad("name");
}

// `tag` is the OSC type of the last argument and `bytes` its encoded value, so a test can send the
// rate as any type.
std::string end_list(const std::string& tag, const std::string& bytes) {
  return pad("#reply") + pad(",s" + tag) + pad("end_route_list") + bytes;
}

TEST(Osc, RouteListCountsTracksAndReadsTheRate) {
  // Only AT and MT count as tracks, giving 3. B and V are passed over, the undecodable datagram is
  // skipped without ending the list, and the AT after the end marker is not counted.
  ScriptedChannel channel({strip("AT"), strip("MT"), strip("B"), "garbage", strip("AT"), strip("V"),
                           end_list("i", be32(48000)), strip("AT")});
  const auto list = query_route_list(channel);
  EXPECT_EQ(list.tracks, 3u);
  EXPECT_EQ(list.sample_rate, 48000u);
  EXPECT_EQ(channel.drains, 1);
  EXPECT_EQ(channel.sent, std::vector<std::string>{osc_encode("/strip/list")});

  // Fractions are cut off, so 96000.7 gives 96000, and a value too large for 32 bits is held at
  // 4294967295. Zero, negative, textual or absent rates give none, yet the list still ends
  // normally.
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> rates = {
      {end_list("h", be64(44100)), 44100u},
      {end_list("d", f64(96000.7)), 96000u},
      {end_list("f", f32(1e12f)), 4294967295u},
      {end_list("i", be32(uint32_t(-44100))), std::nullopt},
      {end_list("i", be32(0)), std::nullopt},
      {end_list("s", pad("48000")), std::nullopt},
      {pad("/reply") + pad(",s") + pad("end_route_list"), std::nullopt},
  };
  for (const auto& [reply, rate] : rates) {
    ScriptedChannel one({reply});
    EXPECT_EQ(query_route_list(one).sample_rate, rate) << testing::PrintToString(reply);
  }
}

TEST(Osc, RouteListWithoutTheEndTimesOut) {
  ScriptedChannel channel({strip("AT")});
  const auto start = std::chrono::steady_clock::now();
  try {
    query_route_list(channel, {.window = 60ms});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Ardour didn't answer over OSC");
  }
  // Only a lower bound is checked: the query must use its whole window before giving up, and a
  // slow machine can't fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

// A UDP socket on 127.0.0.1 standing in for Ardour's surface: it answers "/strip/list" the way
// Ardour does, to the sender's address.
class FakeArdour {
 public:
  FakeArdour() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The port was left at 0, so the system picked a free one; getsockname reads back which.
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~FakeArdour() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // Waits for one datagram and answers it with `replies`; returns what it received.
  std::string answer(const std::vector<std::string>& replies) {
    // Larger than any UDP payload, so no datagram is cut short.
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Blocks with no time limit, so a test whose sender never sends hangs here. A failed receive
    // gives an empty string.
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    buffer.resize(n > 0 ? size_t(n) : 0);
    for (const auto& r : replies)
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    return buffer;
  }
  // Sends from the bound socket, so the receiver sees this object's own port as the source.
  void send_to(uint16_t port, const std::string& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(Osc, RouteListOverALoopbackSocket) {
  FakeArdour ardour;
  FakeArdour stranger;
  OscSocketSlot slot;
  OscSocket& socket = slot.for_port(ardour.port());
  EXPECT_EQ(&slot.for_port(ardour.port()), &socket);
  // A late reply from the last question and a forged list from another port: the first is
  // drained, the second never reaches a socket connected to Ardour's port.
  ardour.send_to(socket.local_port(), strip("AT"));
  stranger.send_to(socket.local_port(), end_list("i", be32(1)));
  // Gives both datagrams time to arrive before the query drains the socket. A late AT would make
  // the count 3 instead of 2.
  std::this_thread::sleep_for(20ms);
  // The query blocks until it is answered, so the answering side needs its own thread.
  std::thread peer([&] {
    EXPECT_EQ(ardour.answer({strip("AT"), strip("MT"), end_list("h", be64(48000))}),
              osc_encode("/strip/list"));
  });
  const auto list = query_route_list(socket);
  peer.join();
  EXPECT_EQ(list.tracks, 2u);
  EXPECT_EQ(list.sample_rate, 48000u);

  // No reply is sent back, so osc_action has to return without waiting for one.
  std::thread action([&] { EXPECT_EQ(ardour.answer({}), osc_encode("/save_state")); });
  osc_action(slot, "/save_state");
  action.join();
  // osc_action doesn't open a socket by itself: once the slot is closed, it throws.
  slot.close();
  try {
    osc_action(slot, "/add_marker");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Ardour isn't connected over OSC");
  }
}

TEST(Osc, NothingListeningIsNoAnswer) {
  uint16_t port;
  {
    // Binding and then closing a socket yields a port number that nothing listens on.
    FakeArdour gone;
    port = gone.port();
  }
  // A connected UDP socket can report the refusal of one datagram on a later call, so both
  // questions go through this same socket.
  OscSocket socket(port);
  for (int i = 0; i < 2; ++i) {  // the refusal must not linger into the next question
    try {
      query_route_list(socket);
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Ardour didn't answer over OSC");
    }
  }
}

TEST(Osc, AgreesWithLiblo) {
  ASSERT_TRUE(test::installed({"oscsend", "oscdump"}));
  // liblo encodes, we decode.
  FakeArdour sink;
  // Seven type tags but six values, since T carries none. The sink is bound before oscsend starts,
  // so the datagram waits in its queue even if it arrives before the receive call.
  const std::string command = "oscsend 127.0.0.1 " + std::to_string(sink.port()) +
                              " /reply sihfdTs AT 7 -48000 0.5 0.25 'caf\xc3\xa9 42' >/dev/null 2>&1";
  std::thread send([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
  const auto datagram = sink.answer({});
  send.join();
  const auto messages = osc_decode(datagram);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].address, "/reply");
  ASSERT_EQ(messages[0].args.size(), 7u);
  EXPECT_EQ(std::get<std::string>(messages[0].args[0]), "AT");
  EXPECT_EQ(std::get<int32_t>(messages[0].args[1]), 7);
  EXPECT_EQ(std::get<int64_t>(messages[0].args[2]), -48000);
  EXPECT_EQ(std::get<float>(messages[0].args[3]), 0.5f);
  EXPECT_EQ(std::get<double>(messages[0].args[4]), 0.25);
  EXPECT_TRUE(std::holds_alternative<Other>(messages[0].args[5]));
  EXPECT_EQ(std::get<std::string>(messages[0].args[6]), "caf\xc3\xa9 42");

  // We encode, liblo decodes: oscdump prints each message it receives on its own line.
  uint16_t port;
  {
    FakeArdour probe;
    port = probe.port();
  }
  // exec puts timeout in the shell's place, and timeout ends oscdump after 10 seconds, so neither
  // the reading loop nor pclose can wait forever. -L makes oscdump write out line by line.
  FILE* dump = ::popen(("exec timeout 10 oscdump -L " + std::to_string(port) + " 2>&1").c_str(), "r");
  ASSERT_NE(dump, nullptr);
  OscSocket socket(port);
  std::string lines;
  std::atomic<bool> seen{false};
  char buffer[256];
  // oscdump binds in its own time: send until it prints the first message.
  std::thread sender([&] {
    // At most 100 rounds with 50 ms pauses, about 5 seconds, which stays inside oscdump's 10. The
    // flag, shared between the threads, ends it sooner.
    for (int i = 0; i < 100 && !seen; ++i) {
      try {
        osc_send(socket, "/save_state");
        osc_send(socket, "/strip/list");
      } catch (const Error&) {
        // not bound yet: the port refuses until oscdump listens
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  // fgets returns null once oscdump has ended, so the loop finishes even when no message got
  // through.
  while (lines.find("/strip/list") == std::string::npos && std::fgets(buffer, sizeof buffer, dump))
    lines += buffer;
  seen = true;
  sender.join();
  ::pclose(dump);
  EXPECT_NE(lines.find("/save_state \n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("/strip/list \n"), std::string::npos) << lines;
}

}  // namespace
}  // namespace vellora::osc
