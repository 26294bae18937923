// `deliver_render`: the DAW that has one of the project's sessions open renders its mix (or,
// in REAPER, its stems) into the project's bounce folder, where the delivery finds it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/deliver.h"
#include "app/dispatch/args.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/live/protools_actions.h"
#include "app/live/reaper_actions.h"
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

constexpr const char* kRenderCancelled =
    "Stopped waiting for REAPER's render; REAPER may still finish it in the Bounces folder.";

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::system_error(ec);
}

// The render answers the delivery's Cancel as a running delivery does: it takes the stop flag
// while none is set, and shares the running delivery's otherwise.
class RenderStop {
 public:
  explicit RenderStop(AppState& state) : state_(state) {
    std::lock_guard lock(state_.delivery_mutex);
    if (state_.delivery_stop) {
      flag_ = state_.delivery_stop;
    } else {
      flag_ = std::make_shared<std::atomic<bool>>(false);
      state_.delivery_stop = flag_;
      owned_ = true;
    }
  }
  ~RenderStop() {
    std::lock_guard lock(state_.delivery_mutex);
    if (owned_ && state_.delivery_stop == flag_) state_.delivery_stop.reset();
  }
  RenderStop(const RenderStop&) = delete;
  RenderStop& operator=(const RenderStop&) = delete;
  bool stopped() const { return flag_->load(); }

 private:
  AppState& state_;
  std::shared_ptr<std::atomic<bool>> flag_;
  bool owned_ = false;
};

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
    RenderStop cancel(state);
    BridgeWait wait = reaper_wait(state, kRenderWait);
    wait.stop = [&cancel, quitting = wait.stop]() -> std::optional<std::string> {
      if (cancel.stopped()) return std::string(kRenderCancelled);
      return quitting();
    };
    std::vector<std::string> files = reaper_render(state.bridge_dir, reaper->path, folder, name, stems, wait);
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
