// The `vellora` launcher: answers --version itself and hands everything else to the program
// that does the work, in its own place (exec), so a version query starts in about the time of a
// bare process: it loads no library beyond the C library. Serve mode is `vellora-serve`, the
// windows are `vellora-desktop`; both are found beside this program (a build tree, a bin
// folder) or in ../libexec once installed.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    // Answered before anything starts, so it works without a display.
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vellora %s\n", VELLORA_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--serve") == 0) serve = true;
    // The port's value is the serve program's to read and check.
    if (std::strcmp(argv[i], "--port") == 0) ++i;
  }
  // The program keeps these arguments, argv[0] included (the toolkit names the application and
  // its windows after it).
  char program[PATH_MAX];
  find_program(serve ? "vellora-serve" : "vellora-desktop", program);
  execv(program, argv);
  std::fprintf(stderr, "vellora: could not start %s: %s\n", program, std::strerror(errno));
  return 1;
}
