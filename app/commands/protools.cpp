#include "app/commands/protools.h"

#include <algorithm>
#include <mutex>

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/protools/operations.h"
#include "core/base/error.h"
#include "core/catalog/settings.h"

namespace vellora {
namespace {

// The session Pro Tools has open as the live state knows it.
std::optional<ProToolsState> open_protools_session(AppState& state) {
  std::lock_guard lock(state.live_mutex);
  if (!state.live) return std::nullopt;
  return state.live->protools;
}

}  // namespace

Json protools_info(AppState& state) {
  bool running = false;
  std::optional<ProToolsState> session;
  std::optional<std::string> error;
  bool enabled = true;
  {
    // The live state before the shared connection: every user of both takes them so.
    std::lock_guard live_lock(state.live_mutex);
    if (state.live) {
      const auto& daws = state.live->running;
      running = std::find(daws.begin(), daws.end(), "pro-tools") != daws.end();
      session = state.live->protools;
      error = state.live->protools_error;
    }
    std::lock_guard db_lock(state.db_mutex);
    enabled = read_protools_enabled(state.db);
  }
  Json out;
  out["running"] = running;
  out["connected"] = session.has_value();
  out["enabled"] = enabled;
  out["error"] = error ? Json(*error) : Json(nullptr);
  out["session"] = protools_state_json(session);
  return out;
}

Json protools_mix_sources(AppState& state) {
  if (!open_protools_session(state)) throw Error("Open a session in Pro Tools first.");
  std::vector<MixSource> sources;
  {
    auto client = state.ptsl.lock();
    sources = ptsl_mix_sources(*client);
  }
  Json out = Json::array();
  for (const auto& source : sources) out.push_back(Json::array({source.kind, source.name}));
  return out;
}

Json protools_session_info(AppState& state, const std::string& path) {
  auto session = open_protools_session(state);
  if (!session || session->path != path) {
    throw Error("Open this session in Pro Tools to see its tracks, media and plug-ins.");
  }
  ProToolsSessionInfo info;
  {
    auto client = state.ptsl.lock();
    // The live state is a moment old: the session is asked for in the same hold as its contents,
    // so another session's tracks are never shown under this one's name.
    auto open = ptsl_open_session_path(*client);
    if (!open || !same_session_file(*open, path)) {
      throw Error("Open this session in Pro Tools to see its tracks, media and plug-ins.");
    }
    info = ptsl_session_info(*client);
  }
  return protools_session_info_json(info);
}

Json protools_info_command(CommandContext& ctx) {
  return protools_info(ctx.state);
}

Json protools_mix_sources_command(CommandContext& ctx) {
  return protools_mix_sources(ctx.state);
}

Json protools_session_info_command(CommandContext& ctx) {
  return protools_session_info(ctx.state, ctx.args.text("path"));
}

}  // namespace vellora
