#pragma once
// How the process's allocator treats memory freed between commands.

#include <cstddef>

namespace vellora {

// Keeps memory freed after a large reply for the next one instead of giving it back to the
// system at once. Called first thing at start-up.
void keep_freed_memory();

// Hands the memory freed so far back to the system. For the end of a pass that read a large
// library (a scan, a long watch pass, the start-up media pass), whose freed tables would
// otherwise stay with the process.
void give_back_freed_memory();

// Hands freed memory back to the system when the allocator holds more than `least` bytes of
// it; true when it did. For a periodic check: memory kept for the next large reply is worth
// keeping for a while, not for the rest of the day.
bool give_back_held_memory(size_t least);

}  // namespace vellora
