#include "app/commands/templates.h"

#include "app/app_state.h"
#include "core/records/project_templates.h"

namespace vellora {

Json list_templates_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& t : load_templates(ctx.state.templates_dir)) out.push_back(template_json(t));
  return out;
}

}  // namespace vellora
