#include "app/commands/projects.h"

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/live_state.h"
#include "core/catalog/daw_counts.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "core/library/project_folders.h"

namespace vellora {

Json search_sessions_command(CommandContext& ctx) {
  std::string query = ctx.args.text("query");
  std::optional<std::string> daw = ctx.args.optional_text("daw");
  uint32_t limit = search_limit(ctx.args.optional_unsigned("limit"));
  std::vector<SessionRow> rows;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    rows = search_sessions_query(*db, query, daw, limit);
  }
  std::string text;
  text.reserve(rows.size() * 320);
  JsonWriter w(text);
  w.begin_array();
  for (const auto& row : rows) write_json(w, row);
  w.end_array();
  ctx.reply_text = std::move(text);
  return nullptr;
}

Json list_projects_command(CommandContext& ctx) {
  std::string text;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    JsonWriter w(text);
    write_project_list(*db, w);
  }
  ctx.reply_text = std::move(text);
  return nullptr;
}

Json get_project_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  PooledConnection db(ctx.state.pool, ctx.state.db_path);
  ProjectDetail detail = get_project(*db, id);
  db.release();
  return project_detail_json(detail);
}

Json daw_catalog_command(CommandContext& ctx) {
  std::map<std::string, uint32_t> counts;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    counts = session_counts_by_daw(*db);
  }
  std::vector<std::string> running;
  {
    std::lock_guard lock(ctx.state.live_mutex);
    running = ctx.state.live->running;
  }
  return daw_catalog_json(counts, running);
}

Json project_folders_command(CommandContext& ctx) {
  std::string id = ctx.args.text("projectId");
  PooledConnection db(ctx.state.pool, ctx.state.db_path);
  return project_folders(*db, id);
}

}  // namespace vellora
