#pragma once
// The table of every command the front end can call: name, kind, arguments and body.

#include <span>
#include <string_view>
#include <vector>

#include "app/dispatch/args.h"
#include "app/dispatch/command.h"

namespace vellora {

// One row of the command table.
struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
  CommandBody body = nullptr;
};

// Every command that has a body, in the contract's order. A contract command whose body isn't
// listed has no row, so a call to it is answered as an unknown command.
std::span<const CommandSpec> command_table();

// The command named exactly `name` (case-sensitive), or nullptr. Matches by length first,
// then by bytes among the names of that length; allocates nothing.
const CommandSpec* find_command(std::string_view name);

}  // namespace vellora
