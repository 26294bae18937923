#pragma once
// The desktop shell: GTK windows with WebKit views showing the embedded front end.

namespace vellora {

// Makes the invoke key, takes the single-instance guard, builds both windows, runs setup and
// the GTK main loop; ends the process and never returns.
[[noreturn]] void run_desktop(int argc, char** argv);

}  // namespace vellora
