#include "core/base/error.h"

namespace vellora {
namespace {

std::string join(const std::vector<std::string>& chain) {
  std::string text;
  for (const auto& part : chain) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

}  // namespace

Error::Error(std::string message) : chain_{std::move(message)}, text_(chain_.front()) {}

Error::Error(std::string message, const std::exception& cause) : chain_{std::move(message)} {
  if (const auto* inner = dynamic_cast<const Error*>(&cause)) {
    chain_.insert(chain_.end(), inner->chain().begin(), inner->chain().end());
  } else {
    chain_.emplace_back(cause.what());
  }
  text_ = join(chain_);
}

std::string error_text(const std::exception& e) {
  return e.what();
}

}  // namespace vellora
