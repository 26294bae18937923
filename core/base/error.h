#pragma once
// The one error type of the back end: a user-readable sentence and the chain of
// causes beneath it, outermost first.

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace vellora {

// An error with a message the user can read and the causes that led to it.
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // `message` wraps `cause`: the cause's own chain is kept beneath the message.
  Error(std::string message, const std::exception& cause);

  // The error's own message, without its causes.
  const std::string& message() const { return chain_.front(); }
  // The message followed by each cause, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The whole text, as `error_text` gives it.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::vector<std::string> chain_;
  std::string text_;
};

// The error's message followed by each of its causes, each after ": ".
std::string error_text(const std::exception& e);

// Runs `body`; any exception it throws is rethrown as an Error whose message is
// `context` and whose cause is the original error.
template <typename F>
auto with_context(const std::string& context, F&& body) -> decltype(body()) {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    throw Error(context, e);
  }
}

}  // namespace vellora
