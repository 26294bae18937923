#pragma once
// What may be handed to a session reader at all: a regular file (or, for the bundle formats,
// a folder) no larger than its format could plausibly be. Readers that read a whole file
// would otherwise block forever on a FIFO, or read a device or a huge file until memory runs
// out.

#include <cstdint>
#include <string>

#include "core/daw/daw.h"

namespace vellora {

// The largest file read as a session of `daw`; 0 where the reader never reads the whole file
// (database and archive formats, whose readers bound what they take themselves).
uint64_t session_size_cap(Daw daw);

// Throws Error with a message for the user when `path` (links followed) is not a regular file
// (a folder for Logic Pro and GarageBand bundles) or is larger than the format's cap.
// Reads nothing but the path's status; a path that can't be looked at is left to the reader.
void check_session_file(Daw daw, const std::string& path);

}  // namespace vellora
