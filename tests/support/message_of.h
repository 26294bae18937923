#pragma once
// The text a failing call reports, for tests that check the user-facing message.

#include <exception>
#include <functional>
#include <string>

#include "core/base/error.h"

namespace vellora::test {

// The message of what `body` throws (with its causes), or `none` when it doesn't throw.
inline std::string message_of(const std::function<void()>& body, const std::string& none = "") {
  try {
    body();
  } catch (const std::exception& e) {
    return error_text(e);
  }
  return none;
}

}  // namespace vellora::test
