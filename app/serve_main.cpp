#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/build_info.h"
#include "app/memory.h"
#include "app/shell/serve.h"

namespace {

// Closed standard streams would let the first file the program opens become one of them.
void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: vellora [--version | --serve [--port N]]\n");
  std::exit(2);
}

// The desktop program: beside this one in a build tree or a bin folder, or in ../libexec when
// installed.
std::filesystem::path desktop_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  auto beside = dir / "vellora-desktop";
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return dir.parent_path() / "libexec" / "vellora-desktop";
}

// The windows live in their own program, so that serve mode and --version never load GTK and
// WebKit. It keeps this program's arguments, argv[0] included (the toolkit names the
// application and its windows after it).
[[noreturn]] void run_desktop_program(char** argv) {
  auto program = desktop_program();
  execv(program.c_str(), argv);
  std::fprintf(stderr, "vellora: could not start the desktop program %s: %s\n", program.c_str(),
               std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  vellora::keep_freed_memory();
  open_closed_standard_streams();
  std::signal(SIGPIPE, SIG_IGN);

  bool serve = false;
  vellora::ServeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Answered before anything starts, so it works without a display.
    if (arg == "--version") {
      std::printf("vellora %s\n", vellora::app_version());
      return 0;
    }
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || port < 0 || port > 65535) usage();
      options.port = static_cast<int>(port);
    } else if (!serve) {
      // A desktop start hands its arguments to the running copy, which ignores them.
      continue;
    } else {
      usage();
    }
  }
  if (serve) vellora::run_serve(options);
  run_desktop_program(argv);
}
