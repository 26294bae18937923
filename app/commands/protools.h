#pragma once
// The Pro Tools commands: how the connection stands, the mix sources, and the summary of the
// open session.

#include <string>

#include "app/dispatch/command.h"

namespace vellora {

// `protools_info`: {running, connected, enabled, error, session} from the live state and the
// "protools.enabled" setting; asks Pro Tools nothing.
Json protools_info(AppState& state);
// `protools_mix_sources`: [[kind, name], ...] of the session open in Pro Tools.
Json protools_mix_sources(AppState& state);
// `protools_session_info`: tracks, media, plug-ins and markers of `path`, which Pro Tools
// must have open.
Json protools_session_info(AppState& state, const std::string& path);

Json protools_info_command(CommandContext& ctx);
Json protools_mix_sources_command(CommandContext& ctx);
Json protools_session_info_command(CommandContext& ctx);

}  // namespace vellora
