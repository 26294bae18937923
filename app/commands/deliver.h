#pragma once
// Audio delivery commands.

#include "app/dispatch/command.h"
#include "core/audio/mp3_encoder.h"

namespace vellora {

// {mp3, lame}: whether the MP3 encoder is loaded and its version text (null when unknown).
Json deliver_info_json(const Mp3Info& info);
Json deliver_info_command(CommandContext& ctx);

}  // namespace vellora
