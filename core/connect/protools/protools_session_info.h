#pragma once
// The summary of a Pro Tools session built from three answers: the track list, the file
// locations, and the session's information as text (plug-ins and markers).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One track as the track list gives it.
struct ProToolsTrack {
  std::string name;
  // The track type without its "TT_"/"TType_" prefixes ("Audio", "Midi", ...).
  std::string kind;
  bool muted = false;
  bool inactive = false;
  bool hidden = false;
};

// One media file of the session and whether Pro Tools finds it.
struct ProToolsMedia {
  std::string path;
  bool online = true;
};

// One plug-in row of the session text.
struct ProToolsPlugin {
  std::string manufacturer;
  std::string name;
  std::string version;
  std::string format;
  uint32_t instances = 1;
};

// The session summary `protools_session_info` answers.
struct ProToolsSessionInfo {
  std::vector<ProToolsTrack> tracks;
  std::vector<ProToolsMedia> media;
  std::vector<ProToolsPlugin> plugins;
  std::vector<std::string> markers;
};

// The "track_list" of a track-list answer, in Pro Tools' order.
std::vector<ProToolsTrack> read_protools_tracks(const nlohmann::json& answer);

// The "file_locations" of a file-locations answer that carry a path, in Pro Tools' order.
std::vector<ProToolsMedia> read_protools_media(const nlohmann::json& answer);

// Fills `plugins` and `markers` from the session's information as text.
void read_protools_session_text(std::string_view text, ProToolsSessionInfo& info);

// {"tracks", "media", "plugins", "markers"}.
nlohmann::ordered_json protools_session_info_json(const ProToolsSessionInfo& info);

}  // namespace vellora
