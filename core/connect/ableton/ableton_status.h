#pragma once
// What the Vellora control surface inside Ableton Live reports: its status file in Live's
// bridge folder, rewritten about twice a second while Live runs the script.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One locator (cue point) of the Live set, at a position in beats.
struct Locator {
  std::string name{};
  double time = 0.0;

  bool operator==(const Locator&) const = default;
};

// Live's status file as the script writes it.
struct AbletonStatus {
  std::string bridge{};  // the script's version
  int64_t time = 0;      // Unix seconds by Live's machine clock
  std::string live{};    // Live's version, "12.1.5"; empty when Live could not be asked
  std::optional<double> tempo{};
  bool playing = false;
  bool recording = false;
  // Audio, MIDI and group tracks in Live's order; return tracks and the master are left out.
  std::vector<std::string> tracks{};
  std::vector<Locator> locators{};
  bool can_import = false;  // this Live can put an audio file on a track
  bool stopped = false;     // the last status the script writes when Live unloads it

  bool operator==(const AbletonStatus&) const = default;
};

// A status counts while it was written at most this long ago.
inline constexpr std::chrono::seconds kAbletonStatusFresh{3};

// "ableton" in the folder "bridge" of the application-data folder.
std::filesystem::path ableton_bridge_dir(const std::filesystem::path& data_dir);

// One JSON object read strictly into an AbletonStatus; Error when it is not one (a missing
// "bridge" or "time", a value of the wrong type, a key given twice, trailing text).
AbletonStatus parse_ableton_status(std::string_view text);

// The status of the bridge folder when its file is at most `max_age` old (or dated in the
// future), this user's, and readable; none otherwise.
std::optional<AbletonStatus> read_ableton_status(const std::filesystem::path& bridge_dir,
                                                 std::chrono::nanoseconds max_age = kAbletonStatusFresh);

}  // namespace vellora
