#include "app/commands/templates.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/live_state.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/roots_table.h"
#include "core/records/project_templates.h"
#include "core/templates/create_project.h"
#include "core/templates/daw_templates.h"

namespace vellora {

namespace {

std::filesystem::path store_root(const CommandContext& ctx) {
  return daw_templates_root(ctx.state.data_dir);
}

// A record argument read by the same strict reader as the stored form; its faults reject
// the call with the dispatcher's wording.
template <typename T, typename Read>
T read_record(const CommandContext& ctx, std::string_view key, Read read) {
  std::string text = ctx.args.record(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  try {
    return read(text);
  } catch (const Error& e) {
    throw ctx.args.invalid(key, e.message());
  }
}

ReaperSpec spec_argument(const CommandContext& ctx) {
  return read_record<ReaperSpec>(ctx, "spec", [](std::string_view text) { return parse_reaper_spec(text); });
}

std::string name_or_empty(const CommandContext& ctx) {
  return ctx.args.optional_text("name").value_or("");
}

CreateProjectInput create_project_argument(const CommandContext& ctx) {
  return read_record<CreateProjectInput>(
      ctx, "input", [](std::string_view text) { return parse_create_project_input(text); });
}

}  // namespace

Json list_templates_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& t : load_templates(ctx.state.templates_dir)) out.push_back(template_json(t));
  return out;
}

namespace {

// A project goes only into a library folder the user added (or a folder inside one): anywhere
// else, a link out of one included, the library would never show it.
void check_library_folder(Connection& db, const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(root, ec);
  for (const auto& library : list_root_rows(db)) {
    if (library.kind != "library" || !lies_inside(root, library.path)) continue;
    std::error_code library_ec;
    std::filesystem::path library_real = std::filesystem::weakly_canonical(library.path, library_ec);
    if (!ec && !library_ec && lies_inside(real, library_real)) return;
  }
  throw Error(path_text(root) + " isn't one of your library folders: choose one for the project");
}

}  // namespace

Json create_project_command(CommandContext& ctx) {
  CreateProjectInput input = create_project_argument(ctx);
  auto templates = load_templates(ctx.state.templates_dir);
  {
    std::lock_guard lock(ctx.state.db_mutex);
    if (input.root.is_absolute()) check_library_folder(ctx.state.db, input.root);
  }
  // Copying a large session template takes as long as it takes: other commands go on meanwhile.
  AppState& state = ctx.state;
  CreatedProject created = create_project(
      [&state](const std::function<void(Connection&)>& work) {
        std::lock_guard lock(state.db_mutex);
        work(state.db);
      },
      templates, input);
  emit_index_changed(ctx.app);
  Json out;
  out["id"] = created.id;
  out["path"] = path_text(created.path);
  return out;
}

Json preview_project_folder_command(CommandContext& ctx) {
  ProjectFolderPreview preview =
      preview_project_folder(load_templates(ctx.state.templates_dir), create_project_argument(ctx));
  Json out;
  out["path"] = path_text(preview.path);
  out["taken"] = preview.taken;
  return out;
}

Json daw_templates_list_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& t : list_daw_templates(store_root(ctx))) out.push_back(daw_template_json(t));
  return out;
}

Json daw_template_import_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  return daw_template_json(import_daw_template(store_root(ctx), path, name_or_empty(ctx)));
}

Json daw_template_from_open_command(CommandContext& ctx) {
  std::string path;
  {
    std::lock_guard lock(ctx.state.live_mutex);
    const LiveState& live = *ctx.state.live;
    if (live.reaper && live.reaper->project && !live.reaper->project->path.empty()) {
      path = live.reaper->project->path;
    } else if (live.protools) {
      path = live.protools->path;
    }
  }
  if (path.empty()) throw Error("Open a saved session in REAPER or Pro Tools first.");
  return daw_template_json(import_daw_template(store_root(ctx), path, name_or_empty(ctx)));
}

Json make_daw_template_command(CommandContext& ctx) {
  return make_daw_template(store_root(ctx), ctx.args.text("path"));
}

Json daw_template_rename_command(CommandContext& ctx) {
  rename_daw_template(store_root(ctx), ctx.args.text("id"), ctx.args.text("name"));
  return nullptr;
}

Json daw_template_set_default_command(CommandContext& ctx) {
  set_default_daw_template(store_root(ctx), ctx.args.text("id"));
  return nullptr;
}

Json daw_template_delete_command(CommandContext& ctx) {
  delete_daw_template(store_root(ctx), ctx.args.text("id"));
  return nullptr;
}

Json daw_template_create_reaper_command(CommandContext& ctx) {
  std::string name = ctx.args.text("name");
  return daw_template_json(create_reaper_template(store_root(ctx), name, spec_argument(ctx)));
}

Json daw_template_update_reaper_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  std::string name = ctx.args.text("name");
  return daw_template_json(update_reaper_template(store_root(ctx), id, name, spec_argument(ctx)));
}

Json daw_template_duplicate_command(CommandContext& ctx) {
  return daw_template_json(duplicate_daw_template(store_root(ctx), ctx.args.text("id")));
}

Json reaper_presets_command(CommandContext&) {
  Json out = Json::array();
  for (const auto& [name, spec] : reaper_presets())
    out.push_back(Json::array({name, reaper_spec_json(spec)}));
  return out;
}

}  // namespace vellora
