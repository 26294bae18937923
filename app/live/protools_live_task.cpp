#include "app/live/protools_live_task.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/live_state.h"
#include "app/protools/operations.h"
#include "app/threads.h"
#include "core/base/error.h"
#include "core/catalog/settings.h"

namespace vellora {
namespace {

// One session query, handed from the thread that asks Pro Tools to the task that waits for it.
struct Query {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool abandoned = false;
  std::optional<ProToolsState> session;
  std::optional<std::string> error;
};

bool following_enabled(AppState& state) {
  std::lock_guard lock(state.db_mutex);
  try {
    return read_protools_enabled(state.db);
  } catch (const std::exception&) {
    // A setting that cannot be read leaves following on.
    return true;
  }
}

bool protools_running(AppState& state) {
  std::lock_guard lock(state.live_mutex);
  const auto& running = state.live->running;
  return std::find(running.begin(), running.end(), "pro-tools") != running.end();
}

}  // namespace

std::chrono::milliseconds ProToolsLiveTask::cycle(App& app) {
  AppState& state = app.state();
  bool enabled = following_enabled(state);
  bool running = protools_running(state);
  std::optional<ProToolsState> session;
  std::optional<std::string> error;
  std::thread asking;
  if (enabled && running) {
    // The wait for the client is not part of the limit: another user may hold it for a long
    // operation.
    auto client = state.ptsl.lock();
    auto query = std::make_shared<Query>();
    auto deadline = std::chrono::steady_clock::now() + timing_.query_limit;
    asking = std::thread([query, client = std::move(client), limit = timing_.query_limit]() mutable {
      // Each call of this query ends by the limit, so one given up on frees the client soon.
      PtslTimings saved = client->timings;
      client->timings.call_timeout = std::min(saved.call_timeout, limit);
      client->timings.connect_timeout = std::min(saved.connect_timeout, limit);
      std::optional<ProToolsState> found;
      std::optional<std::string> failed;
      try {
        found = ptsl_session_state(*client);
      } catch (const std::exception& e) {
        failed = error_text(e);
      }
      client->timings = saved;
      std::lock_guard lock(query->mutex);
      // Given up on: the next request, of this task or any other user, connects afresh. The
      // reset happens before the client is released, so no one gets the stale connection.
      if (query->abandoned) client->drop_connection();
      query->session = std::move(found);
      query->error = std::move(failed);
      query->done = true;
      query->answered.notify_all();
    });
    std::unique_lock lock(query->mutex);
    query->answered.wait_until(lock, deadline, [&] { return query->done; });
    // A failure that came only at the limit is the limit's, not Pro Tools' answer.
    bool in_time = query->done && (!query->error || std::chrono::steady_clock::now() < deadline);
    if (in_time) {
      session = std::move(query->session);
      error = std::move(query->error);
      lock.unlock();
      asking.join();
    } else {
      query->abandoned = true;
      error = kProToolsNoAnswer;
    }
  }
  update_live_state(app, [&](LiveState& live) {
    live.protools = std::move(session);
    live.protools_error = std::move(error);
  });
  // The abandoned query ends by its own call limits; the next cycle starts after it.
  if (asking.joinable()) asking.join();
  return running ? timing_.running_interval : timing_.idle_interval;
}

void spawn_live_task(App& app) {
  spawn_detached([&app] {
    ProToolsLiveTask task;
    while (true) std::this_thread::sleep_for(task.cycle(app));
  });
}

}  // namespace vellora
