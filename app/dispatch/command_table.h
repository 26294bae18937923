#pragma once
// The table of every command the front end can call: name, kind, arguments and body.

#include <span>
#include <string_view>
#include <vector>

#include "app/dispatch/args.h"
#include "app/dispatch/command.h"

namespace vellora {

// One row of the command table. A row without a body belongs to a subsystem that is not
// built yet: its arguments are still read and checked, then the call is rejected with
// "<name> isn't available in this build yet".
struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  CommandBody body = nullptr;
};

// Every command, in the table's order.
std::span<const CommandSpec> command_table();

// The command named exactly `name` (case-sensitive), or nullptr. Matches by length first,
// then by bytes among the names of that length; allocates nothing.
const CommandSpec* find_command(std::string_view name);

}  // namespace vellora
