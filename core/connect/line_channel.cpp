/*
 * Carries lines from a file descriptor to a consumer that waits with a deadline. read_lines splits
 * the bytes and puts each line into the channel, while the consumer takes them with next; one
 * mutex guards the queue, the counts and the flags between them. The reader stops at end of input,
 * on a read error, when the channel is dropped or when a line is refused, and it then marks the
 * channel ended, which wakes the waiters.
 */
#include "core/connect/line_channel.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/base/text.h"

namespace vellora {

std::optional<std::string> LineChannel::next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Lines queued before the end are still handed out; nothing is returned only when the queue is
  // empty at the deadline or after the end.
  changed_.wait_until(lock, deadline, [&] { return !lines_.empty() || ended_; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

// Taking a line doesn't lower the counts, so the limits cover a whole exchange: after 3 lines put
// and 2 taken the count is 3 until this sets it to 1.
void LineChannel::begin_exchange() {
  std::lock_guard lock(mutex_);
  // What still waits was not taken and stays counted.
  held_lines_ = lines_.size();
  held_bytes_ = 0;
  for (const auto& line : lines_) held_bytes_ += line.size();
}

bool LineChannel::flooded() {
  std::lock_guard lock(mutex_);
  return flooded_;
}

bool LineChannel::ended_within(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return ended_; });
}

void LineChannel::drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  lines_.clear();
}

bool LineChannel::put(std::string line) {
  std::lock_guard lock(mutex_);
  if (dropped_) return false;
  if (line.size() > limits_.max_line || held_lines_ + 1 > limits_.max_lines ||
      held_bytes_ + line.size() > limits_.max_bytes) {
    flooded_ = true;
    // A flood also discards the lines still waiting. No waiter is woken here; read_lines stops on
    // the false and its end() does that.
    lines_.clear();
    return false;
  }
  ++held_lines_;
  held_bytes_ += line.size();
  lines_.push_back(std::move(line));
  changed_.notify_all();
  return true;
}

void LineChannel::overflow() {
  std::lock_guard lock(mutex_);
  flooded_ = true;
  lines_.clear();
}

void LineChannel::garble() {
  std::lock_guard lock(mutex_);
  garbled_ = true;
}

bool LineChannel::garbled() {
  std::lock_guard lock(mutex_);
  return garbled_;
}

bool LineChannel::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LineChannel::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Takes over `fd` and closes it on the way out; the shared pointer keeps the channel alive for as
// long as the reader runs.
void read_lines(int fd, std::shared_ptr<LineChannel> channel) {
  std::string pending;
  std::array<char, 8192> buffer{};
  bool stop = false;
  while (!stop && !channel->dropped()) {
    pollfd pfd{fd, POLLIN, 0};
    // The 200 ms limit lets the loop notice a drop even when the peer stays silent.
    const int ready = ::poll(&pfd, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // A dropped receiver's reader must not take what the peer writes for the next one.
    if (channel->dropped()) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // End of input; an unfinished last line in `pending` is not delivered.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    // Only the new bytes can hold a line feed: a long line is not searched again at every read.
    size_t from = pending.size();
    pending.append(buffer.data(), static_cast<size_t>(n));
    size_t start = 0;
    // With "ab" pending and "c\nd" read, the search starts at 2, finds the line feed at 3, yields
    // "abc" and leaves "d" for the next read.
    for (size_t nl; !stop && (nl = pending.find('\n', from)) != std::string::npos; start = from = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!is_valid_utf8(line)) {
        channel->garble();
        stop = true;
      } else {
        stop = !channel->put(std::move(line));
      }
    }
    pending.erase(0, start);
    // An unfinished line is refused once it passes the limit, without waiting for its line feed,
    // so `pending` can't grow without bound.
    if (pending.size() > channel->max_line()) {
      channel->overflow();
      break;
    }
  }
  ::close(fd);
  // Comes after the close, so whoever sees the channel ended knows the descriptor has been given
  // up.
  channel->end();
}

}  // namespace vellora
