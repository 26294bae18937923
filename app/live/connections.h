#pragma once
// The long-lived channels to the DAWs the connection monitor follows, kept between rounds and
// used by the live actions and by new sessions, all under AppState's connections lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/live/ableton_live.h"
#include "app/live/live_state.h"
#include "app/live/resolve_live.h"
#include "core/base/text.h"
#include "core/connect/ardour/osc.h"
#include "core/connect/audacity/audacity_front.h"
#include "core/connect/audacity/audacity_pipe.h"

namespace vellora {

// The last answer to Ardour's route-list question: the route list, or why it failed.
struct ArdourProbe {
  std::variant<osc::RouteList, std::string> result;
  std::chrono::steady_clock::time_point at;

  bool answered() const { return std::holds_alternative<osc::RouteList>(result); }
};

// The last track count asked of Audacity: absent when its answer wasn't a track list.
struct AudacityTracks {
  std::optional<uint32_t> count;
  std::chrono::steady_clock::time_point at;
};

// A version Vellora had Audacity save, which is then the file open in Audacity: kept while
// Audacity's recent list still names the file it replaced (Audacity rewrites the list later).
struct AudacitySavedVersion {
  std::filesystem::path path;
  std::string replaced;
  // The projects Vellora had Audacity save before in this run: the list may still name any of
  // them newest, since Audacity rewrites it on its own schedule.
  std::set<std::string> earlier;
};

// Vellora had Audacity save `path` (a version, or a project it made) while the recent list named
// `listed` newest ("" for none): Audacity has that project in front now.
inline void remember_audacity_save(std::optional<AudacitySavedVersion>& saved, std::filesystem::path path,
                                   std::string listed) {
  std::set<std::string> earlier;
  if (saved) {
    earlier = std::move(saved->earlier);
    earlier.insert(path_text(saved->path));
    earlier.insert(saved->replaced);
  }
  saved = AudacitySavedVersion{std::move(path), std::move(listed), std::move(earlier)};
}

// What the monitor remembers of the round before: each DAW's entry from a round that reached
// it, and the DAWs whose entry was already kept through a round that found them too busy.
struct MonitorMemory {
  std::map<std::string, LiveDaw> entries;
  std::set<std::string> spared;
};

struct ConnectionState {
  AbletonMonitorState ableton;
  ResolveMonitorState resolve;
  // Ardour's OSC socket, with the port it was opened for.
  osc::OscSocketSlot osc_socket;
  std::optional<ArdourProbe> ardour_probe;
  // The open connection to Audacity's scripting pipes.
  std::unique_ptr<audacity::AudacityPipe> audacity_pipe;
  std::optional<AudacityTracks> audacity_tracks;
  std::optional<AudacitySavedVersion> audacity_saved;
  // Reads what Audacity has in front; empty for the real one (its processes and windows).
  // Tests put a stand-in here.
  std::function<audacity::AudacityFront()> audacity_front;
  audacity::AudacityWaits audacity_waits;
  MonitorMemory memory;
};

}  // namespace vellora
