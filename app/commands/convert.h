#pragma once
// The conversion commands: which formats a session converts to, and converting it.

#include "app/dispatch/command.h"

namespace vellora {

// convert_targets {path}: [{format, label}] for the file's format; empty when it has none.
Json convert_targets_command(CommandContext& ctx);

// convert_project {path, to, embedAudio}: writes the converted file beside the source,
// catalogues it and answers {output, tracks, audioClips, midiClips, markers, warnings}.
Json convert_project_command(CommandContext& ctx);

}  // namespace vellora
