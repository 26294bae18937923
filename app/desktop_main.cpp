// The desktop program, started by the `vellora` launcher in its place: the GTK windows with
// their web views over the same back end that serve mode runs.
#include <csignal>

#include "app/memory.h"
#include "app/shell/desktop.h"

int main(int argc, char** argv) {
  vellora::keep_freed_memory();
  std::signal(SIGPIPE, SIG_IGN);
  vellora::run_desktop(argc, argv);
}
