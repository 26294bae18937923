#include "app/commands/parse.h"

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/catalog/parse_cache.h"

namespace vellora {

Json parse_session_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  // The refusals come before anything touches the disk or the catalogue.
  Daw daw = readable_session_daw(path);
  // The cached text is the reply as it stands: a hit is never parsed and written again.
  ctx.reply_text = parse_session_cached(ctx.state.pool, ctx.state.db_path, path, daw);
  return nullptr;
}

}  // namespace vellora
