#include <cstdio>

#include "app/build_info.h"

int main() {
  std::fprintf(stderr,
               "vellora: %s: the desktop shell is not built yet; only the catalogue library and its "
               "tests exist so far\n",
               vellora::app_version());
  return 0;
}
