#include "app/commands/connect.h"

#include "app/dispatch/args.h"
#include "app/live/open_session.h"

namespace vellora {

Json open_session_command(CommandContext& ctx) {
  return open_session(ctx.state, ctx.args.text("path"));
}

}  // namespace vellora
