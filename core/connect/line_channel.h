#pragma once
// Lines a peer writes to a pipe, read on a thread of their own so that whoever waits for them
// can give up at a deadline.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellora {

// The meeting point of one reader thread and its receiver.
class LineChannel {
 public:
  // `max_line`: the longest line; a longer one ends the reading.
  explicit LineChannel(size_t max_line) : max_line_(max_line) {}

  // Receiver's side.
  // The next line, waiting until `deadline`; none when the deadline passes or the reading ended.
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline);
  // The receiver is gone: the reader stops at its next look, and what waits is dropped.
  void drop();

  // Reader's side.
  // Queues one line; false when the reader must stop (the channel was dropped).
  bool put(std::string line);
  bool dropped();
  // No more lines will come.
  void end();
  size_t max_line() const { return max_line_; }

 private:
  const size_t max_line_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool dropped_ = false;
};

// The reader thread's body: reads `fd` through a small buffer line by line into `channel`, with
// the line feed and a carriage return before it removed, until end of file, a read error, a line
// that isn't UTF-8 or is longer than the limit, or the channel being dropped; then
// closes `fd` and ends the channel. A poll with a time-out lets a dropped channel's reader end
// even while something else keeps the pipe's other end open.
void read_lines(int fd, std::shared_ptr<LineChannel> channel);

}  // namespace vellora
