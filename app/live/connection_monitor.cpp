/*
 * Keeps the live state's list of reachable DAWs and their error hints up to date from a background
 * loop. Each pass copies the running DAWs, start times and window titles out under the live lock
 * and releases it before taking the connections lock, so slow pipe and OSC waits don't hold up
 * readers of the live state. The probes then fill one MonitorOutput, reusing sockets, pipes and
 * cached answers kept in ConnectionState, which the live actions use too. Last, a DAW that was too
 * busy to answer may get its previous entry back, and the result replaces what the live state
 * held.
 */
#include "app/live/connection_monitor.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/audacity_actions.h"
#include "app/live/connections.h"
#include "app/live/live_state.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/connect/audacity/audacity_tracks.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// Serves both as the list of DAWs worth polling for and as the sort order in keep_busy_entries, so
// it has to match the order of the probe calls in poll_daw_connections.
constexpr const char* kServed[] = {"ableton", "ardour", "audacity", "resolve"};

std::optional<int64_t> start_of(const MonitorRound& round, const std::string& daw) {
  auto it = round.started.find(daw);
  if (it == round.started.end()) return std::nullopt;
  return it->second;
}

// The file name without its extension, as the entry's name; empty for no path.
std::string name_of(const std::optional<fs::path>& path) {
  return path ? path_text(path->stem()) : std::string();
}

// The start time handed to `find` is none when the process list gave no start for this DAW.
OpenSessionGuess guess_or_none(const MonitorRound& round,
                               OpenSessionGuess (*find)(const fs::path&, std::optional<int64_t>),
                               const std::string& daw) {
  // Without a home folder there is no list of recent sessions to read.
  if (round.home.empty()) return {};
  return find(round.home, start_of(round, daw));
}

// The entry of a DAW whose open session was guessed from its recent list.
LiveDaw entry_for(const char* daw, const OpenSessionGuess& guess) {
  LiveDaw entry;
  entry.daw = daw;
  entry.name = name_of(guess.path);
  entry.path = guess.path ? path_text(*guess.path) : std::string();
  entry.confident = guess.confident;
  return entry;
}

// A running Ardour gets an entry even when OSC fails: it then carries the guessed session but no
// actions, and a hint goes into the errors.
void probe_ardour(const MonitorRound& round, ConnectionState& connections, MonitorOutput& out) {
  if (!round.is_running("ardour") || !round.enabled("ardour")) {
    connections.osc_socket.close();
    connections.ardour_probe.reset();
    return;
  }
  const OpenSessionGuess guess = guess_or_none(round, find_ardour_session, "ardour");
  auto& probe = connections.ardour_probe;
  // A failed answer is cached like a good one, so an Ardour without OSC isn't asked again until
  // the interval has passed. ardour_live_action stores its own answers in the same probe, which
  // also puts off the next question here.
  if (!probe || clock::now() - probe->at > kArdourProbeInterval) {
    ArdourProbe fresh;
    try {
      // The port lookup sits inside the try as well, so a failure there becomes this round's
      // stored answer instead of ending the round.
      fresh.result = osc::query_route_list(connections.osc_socket.for_port(ardour_osc_port(round.db)));
    } catch (const std::exception& e) {
      fresh.result = error_text(e);
    }
    // Stamped after the query returns, so time spent waiting for Ardour doesn't use up the
    // interval.
    fresh.at = clock::now();
    probe = std::move(fresh);
  }
  LiveDaw entry = entry_for("ardour", guess);
  if (const auto* list = std::get_if<osc::RouteList>(&probe->result)) {
    entry.sample_rate = list->sample_rate;
    entry.tracks = list->tracks;
    entry.detail = "over OSC";
    entry.actions = {"save", "add_marker"};
  } else {
    out.errors["ardour"] = kArdourOscHint;
  }
  out.connected.push_back(std::move(entry));
}

// When Audacity closes or is switched off, the remembered saved version goes too; otherwise it
// could vouch for a project in the next run.
void probe_audacity(const MonitorRound& round, ConnectionState& connections, MonitorOutput& out) {
  if (!round.is_running("audacity") || !round.enabled("audacity")) {
    connections.audacity_pipe.reset();
    connections.audacity_tracks.reset();
    connections.audacity_saved.reset();
    return;
  }
  std::optional<std::string> title;
  if (auto it = round.titles.find("audacity"); it != round.titles.end()) title = it->second;
  // The projects Audacity holds open, told apart by its topmost window, say for sure what it has
  // in front; Audacity's recent list and the title it last showed in front are the guess
  // where those can't be read.
  const audacity::AudacityFront front =
      connections.audacity_front ? connections.audacity_front() : read_audacity_front();
  OpenSessionGuess guess;
  // A project read from the open files is certain. With several candidates and no way to choose,
  // the guess stays empty and the entry has neither name nor path.
  if (front.kind == audacity::AudacityFront::Kind::project) {
    guess = {front.path, true};
  } else if (front.kind == audacity::AudacityFront::Kind::none) {
    // Without a home folder there is no list of recent projects to read.
    guess = audacity_open_project(
        connections.audacity_saved,
        round.home.empty() ? OpenSessionGuess{} : find_audacity_project(round.home, title), title);
  } else if (front.candidates.size() == 1) {
    guess = {front.candidates.front(), false};
  }
  if (!connections.audacity_pipe) {
    try {
      connections.audacity_pipe =
          audacity::connect_audacity(audacity::audacity_pipe_paths(::getuid()), audacity::kTracksWait);
    } catch (const std::exception& e) {
      out.errors["audacity"] = error_text(e);
      // Silence from a running Audacity is marked busy, which lets keep_busy_entries hide it for a
      // round; other failures show at once.
      if (out.errors["audacity"] == audacity::kAudacityNoAnswer) out.busy.insert("audacity");
    }
  }
  auto& tracks = connections.audacity_tracks;
  if (connections.audacity_pipe && (!tracks || clock::now() - tracks->at > kAudacityTracksInterval)) {
    try {
      std::string answer = audacity::audacity_command(
          *connections.audacity_pipe, "GetInfo: Type=Tracks Format=JSON", audacity::kTracksWait);
      tracks = AudacityTracks{audacity::audacity_wave_tracks(answer), clock::now()};
    } catch (const std::exception& e) {
      // The next round opens the pipe again.
      out.errors["audacity"] = error_text(e);
      if (out.errors["audacity"] == audacity::kAudacityNoAnswer) out.busy.insert("audacity");
      connections.audacity_pipe.reset();
      tracks.reset();
    }
  }
  LiveDaw entry = entry_for("audacity", guess);
  if (tracks) entry.tracks = tracks->count;
  if (connections.audacity_pipe) {
    entry.detail = "over mod-script-pipe";
    entry.actions = {"save", "add_marker", "insert_media"};
    // A new version's name is derived from the open session's path, so it is offered only when
    // that path is certain.
    if (guess.confident) entry.actions.emplace_back("save_version");
  }
  out.connected.push_back(std::move(entry));
}

}  // namespace

// Decides whether the version Vellora last saved is still the open project. Example: "Song 2.aup3"
// was saved over "Song 1.aup3" and the recent list still names "Song 1.aup3"; with the title "Song
// 2", or none, the answer is "Song 2.aup3", confident. If the list names an unrelated project, or
// the title is "Other", the saved version is forgotten and the guess stands.
OpenSessionGuess audacity_open_project(std::optional<AudacitySavedVersion>& saved, OpenSessionGuess guess,
                                       const std::optional<std::string>& title) {
  if (!saved) return guess;
  // A list that names nothing says nothing against it: Audacity may be writing the file just
  // then, or not have listed the project its window is named after yet.
  const bool listed = !guess.path || *guess.path == saved->path ||
                      path_text(*guess.path) == saved->replaced ||
                      saved->earlier.count(path_text(*guess.path)) != 0;
  const bool titled = !title || *title == path_text(saved->path.stem());
  if (listed && titled) return {saved->path, true};
  saved.reset();
  return guess;
}

// Gives a busy DAW one round of grace. Example: round 1 answers and is remembered; round 2 is
// busy, so round 1's entry is shown without an error; round 3 is still busy, so the error shows
// and the entry is forgotten. A round without an error is needed before grace applies again.
void keep_busy_entries(MonitorMemory& memory, MonitorOutput& out) {
  std::set<std::string> spared;
  for (const std::string& daw : out.busy) {
    auto last = memory.entries.find(daw);
    if (last == memory.entries.end() || memory.spared.count(daw)) continue;
    auto now = std::find_if(out.connected.begin(), out.connected.end(),
                            [&](const LiveDaw& entry) { return entry.daw == daw; });
    if (now != out.connected.end()) {
      *now = last->second;
    } else {
      out.connected.push_back(last->second);
    }
    // Has to come before the memory is rebuilt below, which skips DAWs with an error and would
    // drop the spared entry.
    out.errors.erase(daw);
    spared.insert(daw);
  }
  // Entries stay in probing order.
  auto order = [](const LiveDaw& entry) {
    return std::find(std::begin(kServed), std::end(kServed), entry.daw) - std::begin(kServed);
  };
  // Needed because an entry put back above may have been appended after DAWs probed later.
  std::stable_sort(out.connected.begin(), out.connected.end(),
                   [&](const LiveDaw& a, const LiveDaw& b) { return order(a) < order(b); });
  memory.spared = std::move(spared);
  memory.entries.clear();
  for (const LiveDaw& entry : out.connected) {
    if (!out.errors.count(entry.daw)) memory.entries[entry.daw] = entry;
  }
}

MonitorOutput poll_daw_connections(AppState& state, Connection& db, const std::vector<std::string>& running,
                                   const std::map<std::string, int64_t>& started,
                                   const std::map<std::string, std::string>& titles) {
  MonitorRound round{state, db, home_dir().home.value_or(fs::path()), running, started, titles};
  MonitorOutput out;
  // Held for the whole round, so a live action can't put its own request on the same pipe or
  // socket between a question and its answer.
  std::lock_guard lock(state.connections_mutex);
  ConnectionState& connections = *state.connections;
  probe_ableton(round, connections.ableton, out);
  probe_ardour(round, connections, out);
  probe_audacity(round, connections, out);
  probe_resolve(round, connections.resolve, out);
  keep_busy_entries(connections.memory, out);
  return out;
}

// The caller holds the connections lock. Live's cached match and set summaries are left alone.
// Clearing the memory keeps an entry from an earlier run from being shown for a DAW that starts up
// busy.
void release_daw_connections(ConnectionState& connections) {
  connections.osc_socket.close();
  connections.ardour_probe.reset();
  connections.audacity_pipe.reset();
  connections.audacity_tracks.reset();
  connections.audacity_saved.reset();
  connections.memory = MonitorMemory{};
  stop_resolve_helper(connections.resolve);
}

void run_connection_monitor_pass(App& app, Connection& db) {
  AppState& state = app.state();
  std::vector<std::string> running;
  std::map<std::string, int64_t> started;
  std::map<std::string, std::string> titles;
  {
    std::lock_guard lock(state.live_mutex);
    running = state.live->running;
    started = state.live->started;
    for (const auto& [daw, window] : state.live->window_titles) titles[daw] = window.title;
  }
  const bool served_running = std::any_of(std::begin(kServed), std::end(kServed), [&](const char* daw) {
    return std::find(running.begin(), running.end(), daw) != running.end();
  });
  MonitorOutput out;
  // Live's script can report before the process list shows Live.
  if (served_running || ableton_status_present(state)) {
    out = poll_daw_connections(state, db, running, started, titles);
  } else {
    std::lock_guard lock(state.connections_mutex);
    release_daw_connections(*state.connections);
  }
  // With nothing to poll, `out` is still empty, so this also clears the entries and hints of DAWs
  // that have quit.
  update_live_state(app, [&](LiveState& live) {
    live.connected = std::move(out.connected);
    live.connect_errors = std::move(out.errors);
  });
}

void connection_monitor_thread(App& app) {
  std::optional<Connection> db;
  while (!db) {
    try {
      db.emplace(open_catalogue(app.state().db_path));
    } catch (const std::exception&) {
      // The catalogue may be busy or not there yet: the monitor waits for it.
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
  for (;;) {
    run_connection_monitor_pass(app, *db);
    // The wait starts after the pass ends, so a slow probe lengthens the cycle and passes don't
    // overlap.
    std::this_thread::sleep_for(kMonitorInterval);
  }
}

}  // namespace vellora
