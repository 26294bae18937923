#pragma once
// The command line as both the `vellora` launcher and serve mode's program read it: one usage
// text and one check of --port, so a mistake gets the same answer whichever program meets it.
// Plain C++ on purpose: the launcher loads no library beyond the C library.

namespace vellora {

// The help text, ending with a newline.
inline constexpr const char* kUsage =
    "usage: vellora [--serve [--port N]] [--version] [--help]\n"
    "  (no option)  open Vellora's windows\n"
    "  --serve      the same interface without windows, for a browser: prints the address\n"
    "               to open (http://127.0.0.1:PORT/#key=...) and runs until interrupted\n"
    "  --port N     with --serve, the port to listen on (default: a free one)\n"
    "  --version    print the version\n"
    "  --help, -h   print this help\n";

// Said when --port has no value or one that isn't a port.
inline constexpr const char* kBadPort = "--port needs a number from 1 to 65535, or 0 for a free one";

// The port `text` names: a whole number from 0 to 65535 in plain digits, 0 meaning "pick a free
// one"; -1 for anything else (signs, blanks, a missing value).
inline int port_number(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    if (value > 65535) return -1;
  }
  return static_cast<int>(value);
}

}  // namespace vellora
