#pragma once
// Small helpers shared by the session reader tests.

#include <exception>
#include <functional>
#include <string>

#include "core/error.h"

namespace vellora::test {

// The full error text `body` throws, or "no error".
inline std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return error_text(e);
  }
  return "no error";
}

}  // namespace vellora::test
