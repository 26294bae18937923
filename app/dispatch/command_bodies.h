#pragma once
// The commands whose bodies are built, by name.

#include <span>
#include <string_view>

#include "app/dispatch/command.h"

namespace vellora {

// One built command: its name and the body the dispatcher calls.
struct CommandBodyEntry {
  std::string_view name;
  CommandBody body;
};

// Every built command's body; a name appears once.
std::span<const CommandBodyEntry> command_bodies();

}  // namespace vellora
