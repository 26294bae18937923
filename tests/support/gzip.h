#pragma once
// Gzip-compresses bytes in memory, for tests and benchmarks that write compressed
// session files (Ableton Live sets).

#include <zlib.h>

#include <string>
#include <string_view>

namespace vellora::test {

// `data` as one gzip member.
inline std::string gzip_bytes(std::string_view data, int level = Z_BEST_SPEED) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace vellora::test
