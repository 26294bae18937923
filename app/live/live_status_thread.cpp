/*
 * Polls for what REAPER's bridge reports, which DAWs run and which application is in front, and
 * writes the findings to the live state. A pass gathers everything first, taking the live lock
 * just for short copies, and then stores it in one update_live_state call. The walk over all
 * processes runs only once its interval has passed; other passes write back the lists they copied.
 * The time of the last walk and the last front process live in the pass object, so one object has
 * to serve all passes.
 */
#include "app/live/live_status_thread.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/live_state.h"
#include "core/connect/bridge.h"
#include "core/daw/linux_processes.h"

namespace vellora {
namespace {

std::optional<Daw> daw_of(const ProcessInfo& process) {
  return daw_for_linux_process(process.name, process.program);
}

// Copies the process ids out so that the process table is searched without holding the live lock.
std::map<std::string, int> live_window_pids(App& app) {
  std::map<std::string, int> pids;
  std::lock_guard lock(app.state().live_mutex);
  for (const auto& [key, window] : app.state().live->window_titles) pids[key] = window.pid;
  return pids;
}

}  // namespace

LiveStatusPass::LiveStatusPass(FrontReader front, std::filesystem::path proc_root, TitleReader title)
    : table_(std::move(proc_root)),
      front_(std::move(front)),
      title_(std::move(title)),
      own_pid_(::getpid()),
      // The first pass walks the process list at once.
      last_refresh_(std::chrono::steady_clock::now() - std::chrono::seconds(60)) {
  // Has to come before `front_` gets its default, since afterwards `front_` is never empty. A
  // caller's own front reader without a title reader thus ends up with the empty one below, and
  // desktop titles are never paired with its process ids. The lambdas capture `this`, so the
  // object must stay where it was built.
  if (!front_ && !title_) title_ = [this] { return desktop_front_.title(); };
  if (!front_) front_ = [this] { return desktop_front_.pid(); };
  if (!title_) title_ = [] { return std::optional<std::string>(); };
}

void LiveStatusPass::run(App& app) {
  AppState& state = app.state();
  std::optional<BridgeStatus> reaper = read_fresh_bridge_status(state.bridge_dir, kBridgeStatusFresh);

  std::vector<std::string> running;
  std::map<std::string, int64_t> started;
  {
    std::lock_guard lock(state.live_mutex);
    running = state.live->running;
    started = state.live->started;
  }
  auto now = std::chrono::steady_clock::now();
  bool refreshed = false;
  // The cast drops fractions, so 3.9 s still counts as 3. With pauses of 0.6 s, six of them make
  // 3.6 s and the seventh, at 4.2 s, lets the walk run.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_refresh_) >= kProcessRefreshInterval) {
    last_refresh_ = now;
    refreshed = true;
    table_.refresh();
    running.clear();
    started.clear();
    for (const auto& [pid, process] : table_.processes()) {
      auto daw = daw_of(process);
      if (!daw) continue;
      std::string key(daw_key(*daw));
      running.push_back(key);
      // A DAW may have several processes; the earliest start wins. Starts of 1000 and 940 leave
      // 940.
      auto [it, inserted] = started.emplace(key, process.started);
      if (!inserted) it->second = std::min(it->second, process.started);
    }
    // A fresh status with a project proves REAPER runs even when no process was recognised; it
    // then has no entry in `started`.
    if (reaper && reaper->project) running.emplace_back("reaper");
    std::sort(running.begin(), running.end());
    // unique removes only neighbouring duplicates, which is why the list is sorted first.
    running.erase(std::unique(running.begin(), running.end()), running.end());
  }

  enum class Front { none, vellora, daw, other };
  Front front = Front::none;
  std::string front_key;
  // Only a change of process counts, so the times stored below mark when an application came
  // forward. An unreadable front leaves the previous one in place.
  if (auto pid = front_(); pid && *pid > 0 && pid != last_front_) {
    last_front_ = pid;
    if (*pid == own_pid_) {
      front = Front::vellora;
    } else {
      const ProcessInfo* process = table_.find(*pid);
      // A program started since the last walk isn't in the table yet, so this one process is
      // looked up by itself.
      if (!process && table_.refresh_one(*pid)) process = table_.find(*pid);
      auto daw = process ? daw_of(*process) : std::nullopt;
      if (daw) {
        front = Front::daw;
        front_key = daw_key(*daw);
      } else {
        front = Front::other;
      }
    }
    front_daw_.reset();
    if (front == Front::daw) front_daw_ = front_key;
  }
  // Read on every pass: a DAW in front may change its title (another of its windows, a
  // project opened or saved under a new name) without another program coming forward.
  std::optional<DawWindowTitle> title;
  if (front_daw_ && last_front_) {
    if (auto text = title_()) title = DawWindowTitle{std::move(*text), static_cast<int>(*last_front_)};
  }
  // A title belongs to its process: a DAW started again shows nothing until it is in front.
  std::vector<std::string> gone;
  // Only right after a walk does a missing process id mean that the process has ended.
  if (refreshed) {
    for (const auto& [key, pid] : live_window_pids(app)) {
      if (!table_.find(static_cast<pid_t>(pid))) gone.push_back(key);
    }
  }

  int64_t millis = now_millis();
  // The lambda moves the gathered values out, which is sound because update_live_state calls it
  // exactly once.
  update_live_state(app, [&](LiveState& live) {
    live.reaper = std::move(reaper);
    live.running = std::move(running);
    live.started = std::move(started);
    if (front == Front::vellora) live.vellora_front_at = millis;
    if (front == Front::daw) {
      live.front_daw = front_key;
      live.front_daw_at = millis;
    }
    // Erasing comes first, so a title just read for a restarted DAW under the same key survives.
    for (const auto& key : gone) live.window_titles.erase(key);
    if (title) live.window_titles[*front_daw_] = std::move(*title);
  });
}

void live_status_thread(App& app) {
  LiveStatusPass pass;
  while (true) {
    pass.run(app);
    std::this_thread::sleep_for(kLiveStatusInterval);
  }
}

}  // namespace vellora
