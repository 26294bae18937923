#pragma once
// Commands of the journal: the list of recorded changes and undoing one of them.

#include "app/dispatch/command.h"

namespace vellora {

// The 30 most recent journal batches, newest first.
Json journal_list_command(CommandContext& ctx);
// Undoes one batch; answers the number of steps undone, then rescans every root.
Json undo_batch_command(CommandContext& ctx);

}  // namespace vellora
