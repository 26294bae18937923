#pragma once
// Log lines: single lines on standard error beginning "vellora: ".

#include <exception>
#include <string_view>

namespace vellora {

// Writes "vellora: " and `text` as one line on standard error.
void log_line(std::string_view text);

// Writes "vellora: ", `prefix` and the error's text with its causes.
void log_error(std::string_view prefix, const std::exception& e);

}  // namespace vellora
