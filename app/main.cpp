// The `vellora` launcher: answers --version and --help itself, refuses what it doesn't know, and
// hands everything else to the program
// that does the work, in its own place (exec), so a version query starts in about the time of a
// bare process: it loads no library beyond the C library. Serve mode is `vellora-serve`, the
// windows are `vellora-desktop`; both are found beside this program (a build tree, a bin
// folder) or in ../libexec once installed.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"

namespace {

// `name` beside this program, else in ../libexec; written into `out` (PATH_MAX bytes).
void find_program(const char* name, char* out) {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const char* slash = n > 0 ? std::strrchr(self, '/') : nullptr;
  if (slash == nullptr) {
    std::snprintf(out, PATH_MAX, "./%s", name);
    return;
  }
  int dir = static_cast<int>(slash - self);
  std::snprintf(out, PATH_MAX, "%.*s/%s", dir, self, name);
  if (access(out, X_OK) == 0) return;
  std::snprintf(out, PATH_MAX, "%.*s/../libexec/%s", dir, self, name);
}

using vellora::kUsage;

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Said wherever the windows can't open, so a headless machine learns the way that works there.
constexpr const char* kNoDisplay =
    "No display found: `vellora --serve` opens the same interface in a browser (open the "
    "address it prints).\n";

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  bool port = false;
  // Answered here, before anything starts, so they work without a display and cost no library.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vellora %s\n", VELLORA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      if (!has_display()) std::fputs(kNoDisplay, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--serve") == 0) {
      serve = true;
    } else if (std::strcmp(argv[i], "--port") == 0) {
      if (i + 1 == argc || vellora::port_number(argv[i + 1]) < 0) {
        std::fprintf(stderr, "vellora: %s\n%s", vellora::kBadPort, kUsage);
        return 2;
      }
      port = true;
      ++i;
    } else {
      std::fprintf(stderr, "vellora: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (port && !serve) {
    std::fprintf(stderr, "vellora: --port goes with --serve\n%s", kUsage);
    return 2;
  }
  if (!serve && !has_display()) {
    std::fprintf(stderr, "vellora: %s", kNoDisplay);
    return 1;
  }
  // The program keeps these arguments, argv[0] included (the toolkit names the application and
  // its windows after it).
  char program[PATH_MAX];
  find_program(serve ? "vellora-serve" : "vellora-desktop", program);
  execv(program, argv);
  std::fprintf(stderr, "vellora: could not start %s: %s\n", program, std::strerror(errno));
  return 1;
}
