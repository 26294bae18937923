// Serve mode's program, which the `vellora` launcher starts in its place for `--serve`: the
// whole back end without windows (see app/shell/serve.h).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/build_info.h"
#include "app/command_line.h"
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

// The launcher checks the same things first; this program may be started directly all the same.
[[noreturn]] void usage(const std::string& fault) {
  std::fprintf(stderr, "vellora: %s\n%s", fault.c_str(), vellora::kUsage);
  std::exit(2);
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
    if (arg == "--version") {
      std::printf("vellora %s\n", vellora::app_version());
      return 0;
    }
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--port") {
      int port = i + 1 < argc ? vellora::port_number(argv[i + 1]) : -1;
      if (port < 0) usage(vellora::kBadPort);
      options.port = port;
      ++i;
    } else {
      usage("unknown option " + arg);
    }
  }
  if (!serve) usage("this program runs serve mode: start it with --serve");
  vellora::run_serve(options);
}
