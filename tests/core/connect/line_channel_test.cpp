#include "core/connect/line_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vellora {
namespace {

// What a reader made of `written`, sent through a pipe that is then closed.
struct Read {
  std::vector<std::string> lines;
  bool flooded = false;
  bool garbled = false;
};

Read read_through_pipe(const std::string& written, LineLimits limits) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  auto channel = std::make_shared<LineChannel>(limits);
  std::thread reader(read_lines, fds[0], channel);
  EXPECT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(fds[1]);
  // Everything is read before anything is taken, so what a flood drops doesn't depend on timing.
  reader.join();
  Read out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (auto line = channel->next(deadline)) out.lines.push_back(*line);
  out.flooded = channel->flooded();
  out.garbled = channel->garbled();
  return out;
}

TEST(LineChannel, TellsJunkAndFloodsFromAPeerThatClosed) {
  struct Case {
    const char* name;
    std::string written;
    LineLimits limits;
    std::vector<std::string> lines;
    bool flooded, garbled;
  };
  const Case cases[] = {
      // A channel made with the defaults takes ordinary lines.
      {"defaults", "one\r\ntwo\n", {}, {"one", "two"}, false, false},
      {"closed mid-line", "whole\nhalf", {}, {"whole"}, false, false},
      {"not text", "fine\nbad \xff\nnever\n", {}, {"fine"}, false, true},
      // A flood drops what waits: none of it is trusted.
      {"too long", "ok\n" + std::string(64, 'x') + "\n", {.max_line = 16}, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read read = read_through_pipe(c.written, c.limits);
    EXPECT_EQ(read.lines, c.lines);
    EXPECT_EQ(read.flooded, c.flooded);
    EXPECT_EQ(read.garbled, c.garbled);
  }
}

}  // namespace
}  // namespace vellora
