#pragma once
// Commands of organising: the candidates to organise and applying the user's decisions.

#include "app/dispatch/command.h"

namespace vellora {

struct AppState;
struct OrganizeApplyContext;

// The plan's candidates with the counts of organised and loose sessions.
Json organize_candidates_command(CommandContext& ctx);
// Applies the decisions as one undoable batch, rescans every root, emits "index-changed".
Json organize_apply_command(CommandContext& ctx);

// Copies the open sessions and the running DAWs whose open session can't be told out of the
// live state, under its lock.
void collect_open_sessions(AppState& state, OrganizeApplyContext& context);

}  // namespace vellora
