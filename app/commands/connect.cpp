#include "app/commands/connect.h"

#include "app/dispatch/args.h"
#include "app/live/open_session.h"
#include "core/connect/installed_daws.h"
#include "platform/app_dirs.h"

namespace vellora {

Json open_session_command(CommandContext& ctx) {
  return open_session(ctx.state, ctx.args.text("path"));
}

Json detect_installed_daws_command(CommandContext&) {
  Json keys = Json::array();
  for (auto& key : detect_installed_daws(application_list_dirs())) keys.push_back(std::move(key));
  return keys;
}

}  // namespace vellora
