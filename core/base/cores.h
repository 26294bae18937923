#pragma once
// How many processor cores this process may run on.

namespace vellora {

// The cores the process is allowed to run on (its affinity, which a container or `taskset` may
// narrow), at least 1. `std::thread::hardware_concurrency` counts every core of the machine.
unsigned usable_cores();

}  // namespace vellora
