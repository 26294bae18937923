#include "app/dispatch/command.h"

namespace vellora {

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

Reply::State::~State() {
  if (!done.exchange(true) && sink) {
    sink(false, json_text(Json("The command ended without an answer")));
  }
}

void Reply::settle(bool ok, std::string json) const {
  if (state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(ok, std::move(json));
}

void Reply::resolve(const Json& value) const {
  settle(true, json_text(value));
}

void Reply::resolve_text(std::string json) const {
  settle(true, std::move(json));
}

void Reply::reject(std::string_view message) const {
  settle(false, json_text(Json(std::string(message))));
}

bool Reply::settled() const {
  return state_->done.load();
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace vellora
