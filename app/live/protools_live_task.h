#pragma once
// The Pro Tools live task: while Pro Tools runs and following it is on ("protools.enabled"
// not "false"), asks it every 1.5 s which session is open and whether the transport plays or
// records, and keeps the live state's `protools` and `protoolsError` current. A Pro Tools that
// doesn't answer within the limit is given up on and its connection made afresh.

#include <chrono>

#include "app/protools/client.h"

namespace vellora {

class App;

// The task's pace and its limit on one session query.
struct ProToolsLiveTiming {
  std::chrono::milliseconds query_limit{5000};
  std::chrono::milliseconds running_interval{1500};
  std::chrono::milliseconds idle_interval{4000};
};

// One cycle after another; each call of `cycle` is one.
class ProToolsLiveTask {
 public:
  explicit ProToolsLiveTask(ProToolsLiveTiming timing = {}) : timing_(timing) {}

  // Reads the setting and the running list, asks Pro Tools when it should, writes the two
  // fields (which may send "live-changed") and returns how long to wait before the next.
  std::chrono::milliseconds cycle(App& app);

 private:
  ProToolsLiveTiming timing_;
};

// `spawn_live_task`: runs cycles on a detached thread for the life of the process.
void spawn_live_task(App& app);

}  // namespace vellora
