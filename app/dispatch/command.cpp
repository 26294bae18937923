#include "app/dispatch/command.h"

namespace vellora {
namespace {

// Rejections quote what the call carried ("{path} is not a folder"). Input of megabytes makes
// no sentence anyone reads and would be held by the page, so a long message keeps its start
// (the beginning of what was typed) and its end (what went wrong), cut in between.
constexpr size_t kMaxRejectionBytes = 1024;
constexpr size_t kKeptHeadBytes = 640;
constexpr size_t kKeptTailBytes = 320;

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string readable_message(std::string_view message) {
  if (message.size() <= kMaxRejectionBytes) return std::string(message);
  size_t head = kKeptHeadBytes;
  while (head > 0 && continuation_byte(message[head])) --head;
  size_t tail = message.size() - kKeptTailBytes;
  while (tail < message.size() && continuation_byte(message[tail])) ++tail;
  std::string out(message.substr(0, head));
  out += "\u2026";
  out.append(message.substr(tail));
  return out;
}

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
  settle(false, json_text(Json(readable_message(message))));
}

bool Reply::settled() const {
  return state_->done.load();
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace vellora
