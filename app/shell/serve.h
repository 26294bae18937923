#pragma once
// Serve mode: the whole back end without windows, driven over HTTP on the loopback address.

#include <string>
#include <string_view>

namespace vellora {

// Options of `vellora --serve [--port N]`.
struct ServeOptions {
  // 0 picks a free port.
  int port = 0;
};

// `key` as the HTTP server hands a header value over: it percent-decodes header values
// ("%41" becomes "A", "%u00e9" the UTF-8 of U+00E9), and Z85 keys may hold such sequences.
std::string header_form_of_key(std::string_view key);

// Runs setup, serves until SIGINT or SIGTERM, then ends the process; never returns.
[[noreturn]] void run_serve(const ServeOptions& options);

}  // namespace vellora
