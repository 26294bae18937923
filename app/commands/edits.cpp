#include "app/commands/edits.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/catalog/catalogue.h"
#include "core/library/import_files.h"
#include "core/library/project_edits.h"
#include "core/records/project_templates.h"

namespace vellora {

Json add_unit_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  std::string name = ctx.args.text("name");
  auto templates = load_templates(ctx.state.templates_dir);
  {
    std::lock_guard lock(ctx.state.db_mutex);
    add_unit(ctx.state.db, templates, id, name);
  }
  emit_index_changed(ctx.app);
  return nullptr;
}

Json set_unit_stage_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  std::string folder = ctx.args.text("folder");
  std::string stage = ctx.args.text("stage");
  {
    std::lock_guard lock(ctx.state.db_mutex);
    set_unit_stage(ctx.state.db, id, folder, stage);
  }
  emit_index_changed(ctx.app);
  return nullptr;
}

Json set_project_status_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  // The statuses the project page offers; a record from elsewhere may hold any text, but a
  // status set here is one of these.
  std::string status = ctx.args.choice("status", {"Active", "On hold", "Delivered", "Archived"});
  {
    std::lock_guard lock(ctx.state.db_mutex);
    set_project_status(ctx.state.db, id, status);
  }
  emit_index_changed(ctx.app);
  return nullptr;
}

Json import_to_project_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  std::vector<std::string> paths = ctx.args.texts("paths");
  std::vector<std::string> copies;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    copies = import_to_project(*db, id, paths);
  }
  emit_index_changed(ctx.app);
  return copies;
}

}  // namespace vellora
