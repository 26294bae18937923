#include "app/commands/convert.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/convert/convert.h"
#include "core/library/index_path.h"

namespace vellora {

Json convert_targets_command(CommandContext& ctx) {
  Json targets = Json::array();
  auto format = convert_format_of(ctx.args.text("path"));
  if (!format) return targets;
  for (ConvertFormat target : convert_targets_of(*format)) {
    targets.push_back(
        Json{{"format", convert_format_value(target)}, {"label", convert_format_label(target)}});
  }
  return targets;
}

Json convert_project_command(CommandContext& ctx) {
  std::filesystem::path source = ctx.args.text("path");
  // The argument reader has already refused any other value.
  ConvertFormat target = *convert_format_named(ctx.args.text("to"));
  bool embed_audio = ctx.args.optional_boolean("embedAudio").value_or(true);

  std::filesystem::path output = converted_output_path(source, target);
  ConversionOutcome outcome;
  {
    UnfinishedWrite unfinished(ctx.state.data_dir);
    outcome = run_conversion(source, output, target, embed_audio, &unfinished);
  }

  // Cataloguing the new file is a courtesy: the conversion has succeeded either way.
  try {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    index_path(*db, outcome.output, next_generation());
  } catch (const std::exception& e) {
    log_error("indexing " + path_text(outcome.output), e);
  }
  emit_index_changed(ctx.app);

  Json result;
  result["output"] = path_text(outcome.output);
  result["tracks"] = outcome.tracks;
  result["audioClips"] = outcome.audio_clips;
  result["midiClips"] = outcome.midi_clips;
  result["markers"] = outcome.markers;
  result["warnings"] = outcome.warnings;
  return result;
}

}  // namespace vellora
