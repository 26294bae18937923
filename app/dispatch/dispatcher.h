#pragma once
// The dispatcher: finds a call's command, reads its arguments, runs it on the main thread or
// on the task pool, and answers the call exactly once.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/args.h"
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
  // What reading the body found wrong inside the arguments.
  PayloadFaults faults;
};

// Routes calls to the command table. Called on the main thread, or on any thread for calls
// that run on the task pool (`runs_on_pool`).
class Dispatcher {
 public:
  Dispatcher(App& app, TaskPool& pool) : app_(app), pool_(pool) {}

  // `invoke_handler`: true when `call` names a command, which then answers it exactly once
  // (now or later); false, having answered nothing, otherwise.
  bool invoke_handler(Call& call);

  // The whole road of a call: the handler, then "Command X not found" for unknown names.
  void dispatch(Call call);

  // True when the command named `name` runs on the task pool. Such a call may be dispatched
  // from any thread: a transport that receives calls off the main thread hands these straight
  // to the pool instead of waking the main thread only to pass them on.
  static bool runs_on_pool(std::string_view name);

 private:
  App& app_;
  TaskPool& pool_;
};

}  // namespace vellora
