#include "app/shell/desktop.h"

#include <cstdio>
#include <cstdlib>

namespace vellora {

void run_desktop(int, char**) {
  std::fprintf(stderr, "vellora: the desktop windows are not built yet; start with --serve\n");
  std::exit(1);
}

}  // namespace vellora
