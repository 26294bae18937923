#pragma once
// The ignored table: paths that organising leaves alone. Operations take the caller's
// connection, open none and take no lock; database errors come back unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// Takes `path` off the ignored list; a path that isn't on it changes nothing.
void delete_ignored(Connection& db, std::string_view path);

// Every path on the ignored list, sorted by its bytes.
std::vector<std::string> list_ignored(Connection& db);

}  // namespace vellora
