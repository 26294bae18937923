#include "app/threads.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/base/log.h"

namespace vellora {

void spawn_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    log_line(std::string("failed to spawn thread: ") + e.what());
    std::abort();
  }
}

}  // namespace vellora
