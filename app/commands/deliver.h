#pragma once
// Audio delivery commands: specs, the run and its stop, bounces, and delivery records.

#include <string>
#include <vector>

#include "app/dispatch/command.h"
#include "core/audio/mp3_encoder.h"

namespace vellora {

// {mp3, lame}: whether the MP3 encoder is loaded and its version text (null when unknown).
Json deliver_info_json(const Mp3Info& info);
Json deliver_info_command(CommandContext& ctx);

Json deliver_specs_command(CommandContext& ctx);
Json deliver_save_spec_command(CommandContext& ctx);
Json deliver_delete_spec_command(CommandContext& ctx);
// One delivery at a time; a second call while one runs is refused.
Json deliver_run_command(CommandContext& ctx);
// Stops the running delivery before its next file; null also when none runs.
Json deliver_cancel_command(CommandContext& ctx);
Json deliver_sources_command(CommandContext& ctx);
// `deliver_render`: has the DAW with one of the project's sessions open (REAPER through its
// bridge, else Pro Tools) render the mix, or REAPER the stems, into the project's bounce
// folder; the rendered files' paths.
std::vector<std::string> deliver_render(App& app, const std::string& project_id, bool stems);
Json deliver_render_command(CommandContext& ctx);
Json deliveries_list_command(CommandContext& ctx);
Json deliveries_by_client_command(CommandContext& ctx);
Json delivery_set_status_command(CommandContext& ctx);
Json delivery_delete_command(CommandContext& ctx);

}  // namespace vellora
