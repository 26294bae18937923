#include "core/base/log.h"

#include <unistd.h>

#include <string>

#include "core/base/error.h"

namespace vellora {

void log_line(std::string_view text) {
  std::string line = "vellora: ";
  line.append(text);
  line += '\n';
  // One write call keeps lines from different threads whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void log_error(std::string_view prefix, const std::exception& e) {
  std::string text(prefix);
  text += error_text(e);
  log_line(text);
}

}  // namespace vellora
