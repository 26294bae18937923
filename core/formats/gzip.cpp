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

}  // namespace vellora
