#pragma once
// The command rows generated from contract/commands.json at build time: every command's name,
// kind and arguments, without bodies.

#include <vector>

#include "app/dispatch/command_table.h"

namespace vellora {

// Every command of the contract, in the contract's order, with no body set.
std::vector<CommandSpec> command_rows();

}  // namespace vellora
