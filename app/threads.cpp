#include "app/threads.h"

#include <pthread.h>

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

void spawn_detached(const char* name, std::function<void()> work) {
  spawn_detached([name, work = std::move(work)] {
#ifdef __linux__
    // A name the system refuses (too long) leaves the thread unnamed, which changes nothing else.
    (void)pthread_setname_np(pthread_self(), name);
#endif
    work();
  });
}

}  // namespace vellora
