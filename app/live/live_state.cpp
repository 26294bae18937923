/*
 * Holds the comparison, the JSON form and the only update path shown for the one live-state record
 * behind AppState's live lock. A writer passes update_live_state a function that edits the record
 * in place; the record is compared with a copy from before, and only a difference that counts is
 * turned into a payload and emitted, after the lock is released. The comparison and the payload
 * list their fields by hand, so a new field has to be added to both to be noticed and sent. Window
 * titles are in neither, so a new title alone sends nothing.
 */
#include "app/live/live_state.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <type_traits>

#include "app/app.h"
#include "app/app_state.h"

namespace vellora {
namespace {

// Exact comparison in which NaN equals nothing, itself included.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Past the check above both sides hold a value or neither does, so testing `a` alone is enough
  // before both are dereferenced.
  return !a || *a == *b;
}

bool same_project(const ReaperProject& a, const ReaperProject& b) {
  return a.name == b.name && a.path == b.path && a.dirty == b.dirty && a.play_state == b.play_state &&
         a.playing == b.playing && a.recording == b.recording && same(a.tempo, b.tempo) &&
         same(a.sample_rate, b.sample_rate) && a.tracks == b.tracks && same(a.cursor, b.cursor);
}

// Works inward: first whether there is a status at all, then whether it carries a project, then
// the project's fields. A status without a project therefore differs from no status.
bool same_reaper(const std::optional<BridgeStatus>& a, const std::optional<BridgeStatus>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->project.has_value() != b->project.has_value()) return false;
  return !a->project || same_project(*a->project, *b->project);
}

bool same_protools(const std::optional<ProToolsState>& a, const std::optional<ProToolsState>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->name == b->name && a->path == b->path && a->playing == b->playing &&
         a->recording == b->recording && a->sample_rate == b->sample_rate;
}

// A field added to LiveDaw counts as a change only once it is listed here as well.
bool same_daw(const LiveDaw& a, const LiveDaw& b) {
  return a.daw == b.daw && a.name == b.name && a.path == b.path && a.confident == b.confident &&
         a.playing == b.playing && a.recording == b.recording && same(a.tempo, b.tempo) &&
         a.sample_rate == b.sample_rate && a.tracks == b.tracks && a.detail == b.detail &&
         a.actions == b.actions;
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  // Decided at compile time, so the template also accepts strings and integers, for which isfinite
  // would make no sense. JSON has no NaN or infinity, hence null for both.
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(*value)) return nullptr;
  }
  return *value;
}

}  // namespace

bool live_state_changed(const LiveState& a, const LiveState& b) {
  if (!same_reaper(a.reaper, b.reaper)) return true;
  if (!same_protools(a.protools, b.protools)) return true;
  if (a.protools_error != b.protools_error) return true;
  if (a.running != b.running || a.started != b.started) return true;
  // Equal sizes are what keep `b.connected[i]` in range below. The lists are compared by position,
  // so the same two DAWs in swapped order count as a change.
  if (a.connected.size() != b.connected.size()) return true;
  for (size_t i = 0; i < a.connected.size(); ++i) {
    if (!same_daw(a.connected[i], b.connected[i])) return true;
  }
  if (a.connect_errors != b.connect_errors) return true;
  // The time counts too: a DAW that comes forward a second time changes the state although its key
  // is the same.
  if (a.front_daw != b.front_daw || a.front_daw_at != b.front_daw_at) return true;
  if (a.vellora_front_at != b.vellora_front_at) return true;
  return a.ui_focus != b.ui_focus;
}

Json live_state_json(const LiveState& s) {
  Json out;
  out["reaper"] = bridge_status_json(s.reaper);
  out["protools"] = protools_state_json(s.protools);
  out["protoolsError"] = optional_json(s.protools_error);
  out["running"] = s.running;
  // Starting from an explicit object makes an empty map go out as an empty object, not as null;
  // the array and the errors below do the same.
  Json started = Json::object();
  for (const auto& [key, at] : s.started) started[key] = at;
  out["started"] = std::move(started);
  Json connected = Json::array();
  for (const auto& d : s.connected) {
    Json daw;
    daw["daw"] = d.daw;
    daw["name"] = d.name;
    daw["path"] = d.path;
    daw["confident"] = d.confident;
    daw["playing"] = d.playing;
    daw["recording"] = d.recording;
    daw["tempo"] = optional_json(d.tempo);
    daw["sampleRate"] = optional_json(d.sample_rate);
    daw["tracks"] = optional_json(d.tracks);
    daw["detail"] = d.detail;
    daw["actions"] = d.actions;
    connected.push_back(std::move(daw));
  }
  out["connected"] = std::move(connected);
  Json errors = Json::object();
  for (const auto& [key, message] : s.connect_errors) errors[key] = message;
  out["connectErrors"] = std::move(errors);
  out["frontDaw"] = optional_json(s.front_daw);
  out["frontDawAt"] = s.front_daw_at;
  out["velloraFrontAt"] = s.vellora_front_at;
  if (s.ui_focus) {
    Json focus;
    focus["projectId"] = optional_json(s.ui_focus->project_id);
    focus["sessionPath"] = optional_json(s.ui_focus->session_path);
    out["uiFocus"] = std::move(focus);
  } else {
    out["uiFocus"] = nullptr;
  }
  return out;
}

int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : millis;
}

void update_live_state(App& app, const std::function<void(LiveState&)>& write) {
  AppState& state = app.state();
  std::optional<LiveState> snapshot;
  {
    std::lock_guard lock(state.live_mutex);
    LiveState& live = *state.live;
    // A full copy, because `write` edits the record in place and nothing else would remember the
    // old values.
    LiveState before = live;
    // If `write` throws, the lock is released and what it had already set stays, but no event is
    // sent.
    write(live);
    if (live_state_changed(before, live)) snapshot = live;
  }
  // Building the payload and emitting it happen on a private copy outside the lock, so a receiver
  // that reads the live state can't deadlock on it.
  if (snapshot) app.emit("live-changed", live_state_json(*snapshot), EventTarget::All);
}

LiveState copy_live_state(AppState& state) {
  std::lock_guard lock(state.live_mutex);
  return *state.live;
}

}  // namespace vellora
