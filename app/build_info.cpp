/*
 * Hands callers `VELLORA_VERSION`, which the build must define as text.
 */
#include "app/build_info.h"

namespace vellora {

const char* app_version() {
  return VELLORA_VERSION;
}

}  // namespace vellora
