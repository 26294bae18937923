// `deliver_render`: the DAW that has one of the project's sessions open renders its mix (or,
// in REAPER, its stems) into the project's bounce folder, where the delivery finds it.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/deliver.h"
#include "app/dispatch/args.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/live/protools_actions.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/catalog/settings.h"
#include "core/connect/bridge.h"
#include "core/deliver/bounces.h"
#include "core/deliver/daw_render.h"
#include "core/deliver/run.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRenderWait{14400};

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::system_error(ec);
}

// `render_in_daw`: one render request over the REAPER bridge, waiting up to four hours.
BridgeResult render_in_daw(const fs::path& bridge_dir, const std::string& folder, const std::string& name,
                           bool stems) {
  BridgeArgs args = {
      {"dir", folder}, {"name", name}, {"bits", "24"}, {"rate", "0"}, {"stems", stems ? "yes" : "no"}};
  return bridge_send_command(bridge_dir, "render", args, kRenderWait);
}

}  // namespace

std::vector<std::string> deliver_render(App& app, const std::string& project_id, bool stems) {
  AppState& state = app.state();

  std::optional<ProjectRow> row;
  {
    std::lock_guard lock(state.db_mutex);
    row = get_project_row(state.db, project_id);
  }
  if (!row) throw Error("Project not found");
  fs::path project = row->path;
  fs::path bounces = bounce_folder(project);
  create_folder(bounces);

  std::optional<ReaperProject> reaper;
  std::optional<ProToolsState> protools;
  {
    std::lock_guard lock(state.live_mutex);
    if (state.live->reaper) reaper = state.live->reaper->project;
    protools = state.live->protools;
  }
  std::string date = local_date_text();
  BusyGuard busy(state);

  if (reaper && !reaper->path.empty() && lies_inside(fs::path(reaper->path), project)) {
    if (reaper->dirty) throw Error("Save the project in REAPER first, so the render matches what's on disk.");
    fs::path folder = bounces;
    std::string name;
    if (stems) {
      folder = bounces / "Stems";
      create_folder(folder);
      name = unique_render_name(folder, render_base_name(reaper->path), RenderMode::stems);
    } else {
      name = unique_render_name(folder, render_base_name(reaper->path) + " mix " + date, RenderMode::mix);
    }
    BridgeResult answer = render_in_daw(state.bridge_dir, path_text(folder), name, stems);
    if (!answer.ok) throw Error(answer.message);
    std::vector<std::string> files =
        answer.files ? render_file_lines(*answer.files) : std::vector<std::string>{};
    for (const auto& file : files) {
      if (!file.empty()) expect_written_by_daw("REAPER", file);
    }
    emit_index_changed(app);
    return files;
  }

  if (protools && lies_inside(fs::path(protools->path), project)) {
    if (stems) {
      throw Error(
          "For stems from Pro Tools, bounce them in Pro Tools (File \u203a Bounce Mix with several sources); "
          "Vellora picks them up from the Bounces folder.");
    }
    std::string bounced = protools_bounce_mix(state, project, protools->path, bounces, date);
    emit_index_changed(app);
    return {bounced};
  }

  throw Error(
      "Open one of this project's sessions in REAPER (with the Vellora bridge) or Pro Tools, then render.");
}

Json deliver_render_command(CommandContext& ctx) {
  std::string project_id = ctx.args.text("projectId");
  bool stems = ctx.args.boolean("stems");
  return deliver_render(ctx.app, project_id, stems);
}

}  // namespace vellora
