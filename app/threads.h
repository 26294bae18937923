#pragma once
// Detached threads: background work runs for the life of the process and is never joined.

#include <functional>

namespace vellora {

// Starts `work` on a detached thread; a thread that cannot be started ends the program
// with "failed to spawn thread".
void spawn_detached(std::function<void()> work);

}  // namespace vellora
