#pragma once
// Which DAW a running process on Linux belongs to. The DAW table's process names are those of
// the macOS applications; on Linux the DAWs run under their own program names, and Windows
// DAWs under Wine by their ".exe" names.

#include <optional>
#include <string_view>

#include "core/daw/daw.h"

namespace vellora {

// The DAW of a process named `name` (the kernel's short name) whose first argument's last
// component is `program` (empty when not read); none for any other process.
std::optional<Daw> daw_for_linux_process(std::string_view name, std::string_view program);

}  // namespace vellora
