#pragma once
// How the process's allocator treats memory freed between commands.

namespace vellora {

// Keeps memory freed after a large reply for the next one instead of giving it back to the
// system at once. Called first thing at start-up.
void keep_freed_memory();

}  // namespace vellora
