#include "app/dispatch/dispatcher.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/dispatch/command_table.h"
#include "app/task_pool.h"
#include "core/base/error.h"

namespace vellora {
namespace {

// Reads the arguments, runs the body and answers; every outcome settles the reply.
void run_command(const CommandSpec& spec, App& app, const Call& call) {
  try {
    Args args(spec.name, call.payload ? &*call.payload : nullptr, spec.args, call.faults);
    if (!app.has_state()) throw Error("Vellora is still starting");
    CommandContext ctx{args, app.state(), app, call.window};
    Json result = spec.body(ctx);
    if (ctx.reply_text) {
      call.reply.resolve_text(std::move(*ctx.reply_text));
    } else {
      call.reply.resolve(result);
    }
  } catch (const std::exception& e) {
    call.reply.reject(error_text(e));
  } catch (...) {
    call.reply.reject(std::string(spec.name) + " failed unexpectedly");
  }
}

}  // namespace

bool Dispatcher::invoke_handler(Call& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  if (spec->kind == CommandKind::Async) {
    pool_.submit([spec, &app = app_, call = std::move(call)] { run_command(*spec, app, call); });
  } else {
    run_command(*spec, app_, call);
  }
  return true;
}

bool Dispatcher::runs_on_pool(std::string_view name) {
  const CommandSpec* spec = find_command(name);
  return spec != nullptr && spec->kind == CommandKind::Async;
}

void Dispatcher::dispatch(Call call) {
  if (!invoke_handler(call)) call.reply.reject("Command " + call.name + " not found");
}

}  // namespace vellora
