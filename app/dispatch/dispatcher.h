#pragma once
// The dispatcher: finds a call's command, reads its arguments, runs it on the main thread or
// on the task pool, and answers the call exactly once.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command.h"

namespace vellora {

class App;
class TaskPool;

// One call from a window, as a transport hands it over.
struct Call {
  std::string name;
  // The arguments; none when the call carried raw bytes instead of JSON.
  std::optional<nlohmann::json> payload;
  // "main" or "assistant".
  std::string window;
  Reply reply;
};

// Routes calls to the command table. Called on the main thread.
class Dispatcher {
 public:
  Dispatcher(App& app, TaskPool& pool) : app_(app), pool_(pool) {}

  // `invoke_handler`: true when `call` names a command, which then answers it exactly once
  // (now or later); false, having answered nothing, otherwise.
  bool invoke_handler(Call& call);

  // The whole road of a call: the handler, then "Command X not found" for unknown names.
  void dispatch(Call call);

 private:
  App& app_;
  TaskPool& pool_;
};

// "<name> isn't available in this build yet".
std::string unavailable_text(std::string_view name);

}  // namespace vellora
