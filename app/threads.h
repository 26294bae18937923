#pragma once
// Detached threads: background work runs for the life of the process and is never joined.

#include <functional>

namespace vellora {

// Starts `work` on a detached thread; a thread that cannot be started ends the program
// with "failed to spawn thread".
void spawn_detached(std::function<void()> work);

// As above, the thread named `name` (at most 15 bytes) for the system's tools (top, perf,
// /proc), so what each background pass costs can be told apart.
void spawn_detached(const char* name, std::function<void()> work);

}  // namespace vellora
