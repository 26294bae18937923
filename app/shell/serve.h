#pragma once
// Serve mode: the whole back end without windows, driven over HTTP on the loopback address.

#include <string>

namespace vellora {

// Options of `vellora --serve [--port N]`.
struct ServeOptions {
  // 0 picks a free port.
  int port = 0;
};

// Runs setup, serves until SIGINT or SIGTERM, then ends the process; never returns.
[[noreturn]] void run_serve(const ServeOptions& options);

}  // namespace vellora
