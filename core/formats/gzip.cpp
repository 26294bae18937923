#include "core/formats/gzip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct InflateEnder {
  z_stream* stream;
  ~InflateEnder() { inflateEnd(stream); }
};

}  // namespace

std::string gunzip_file(const std::filesystem::path& path, std::size_t limit, std::string_view context) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("opening " + path_text(path), Error(std::system_category().message(errno)));
  FdCloser closer{fd};
  auto fail = [&](const std::string& reason) { throw Error(std::string(context), Error(reason)); };

  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("out of memory");
  InflateEnder ender{&stream};

  std::string out;
  unsigned char input[32768];
  unsigned char output[32768];
  for (;;) {
    if (stream.avail_in == 0) {
      ssize_t got = ::read(fd, input, sizeof input);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(std::system_category().message(errno));
      }
      if (got == 0) fail("the compressed data ends early");
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = output;
    stream.avail_out = sizeof output;
    int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      fail(stream.msg ? stream.msg : "invalid gzip data");
    }
    std::size_t produced = sizeof output - stream.avail_out;
    out.append(reinterpret_cast<const char*>(output), std::min(produced, limit + 1 - out.size()));
    if (out.size() > limit || result == Z_STREAM_END) return out;
  }
}

struct GzipFileReader::State {
  int fd = -1;
  z_stream stream{};
  bool inflating = false;
  bool ended = false;
  std::string context;
  unsigned char input[65536];

  ~State() {
    if (inflating) inflateEnd(&stream);
    if (fd >= 0) ::close(fd);
  }
  [[noreturn]] void fail(const std::string& reason) const { throw Error(context, Error(reason)); }
};

GzipFileReader::GzipFileReader(const std::filesystem::path& path, std::string_view context)
    : state_(std::make_unique<State>()) {
  state_->context = std::string(context);
  state_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state_->fd < 0) throw Error("opening " + path_text(path), Error(std::system_category().message(errno)));
  if (inflateInit2(&state_->stream, 16 + MAX_WBITS) != Z_OK) state_->fail("out of memory");
  state_->inflating = true;
}

GzipFileReader::~GzipFileReader() = default;

std::size_t GzipFileReader::read(char* out, std::size_t capacity) {
  State& s = *state_;
  if (s.ended || capacity == 0) return 0;
  z_stream& stream = s.stream;
  stream.next_out = reinterpret_cast<unsigned char*>(out);
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
  uInt asked = stream.avail_out;
  // Until something came out: a piece of input may hold only headers.
  while (stream.avail_out == asked) {
    if (stream.avail_in == 0) {
      ssize_t got = ::read(s.fd, s.input, sizeof s.input);
      if (got < 0) {
        if (errno == EINTR) continue;
        s.fail(std::system_category().message(errno));
      }
      if (got == 0) s.fail("the compressed data ends early");
      stream.next_in = s.input;
      stream.avail_in = static_cast<uInt>(got);
    }
    int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      s.fail(stream.msg ? stream.msg : "invalid gzip data");
    }
    if (result == Z_STREAM_END) {
      s.ended = true;
      break;
    }
  }
  std::size_t produced = asked - stream.avail_out;
  produced_ += produced;
  return produced;
}

std::size_t GzipLimitedSource::read(char* out, std::size_t capacity) {
  if (failure_) return 0;
  try {
    std::size_t got = gzip_.read(out, capacity);
    if (gzip_.produced() > limit_) throw too_large_;
    return got;
  } catch (const Error& e) {
    failure_ = e;
    return 0;
  }
}

}  // namespace vellora
