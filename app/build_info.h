#pragma once
// What this build of the application is.

namespace vellora {

// The application's version, as the build states it.
const char* app_version();

}  // namespace vellora
