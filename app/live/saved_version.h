#pragma once
// What follows a version a DAW was confirmed to have saved: its note stored against the new
// file, the file catalogued, and the windows told.

#include <string>

#include "app/live/daw_actions.h"

namespace vellora {

class App;

// Does nothing unless `result` carries the new file's path, which a route sets only once it has
// read the file back.
void record_saved_version(App& app, const LiveActionResult& result, const std::string& note);

}  // namespace vellora
