#include "core/convert/model.h"

#include <algorithm>

namespace vellora {

void add_warning(ConvertedProject& project, std::string_view text) {
  if (std::find(project.warnings.begin(), project.warnings.end(), text) != project.warnings.end()) return;
  project.warnings.emplace_back(text);
}

TrackAndClipCounts count_tracks_and_clips(const std::vector<ConvertedTrack>& tracks) {
  TrackAndClipCounts counts;
  // Depth first without recursion: a hostile source may nest groups very deep.
  std::vector<const ConvertedTrack*> pending;
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) pending.push_back(&*it);
  while (!pending.empty()) {
    const ConvertedTrack* track = pending.back();
    pending.pop_back();
    ++counts.tracks;
    for (const ConvertedClip& clip : track->clips) {
      if (std::holds_alternative<AudioContent>(clip.content)) {
        ++counts.audio_clips;
      } else {
        ++counts.midi_clips;
      }
    }
    for (auto it = track->children.rbegin(); it != track->children.rend(); ++it) pending.push_back(&*it);
  }
  return counts;
}

}  // namespace vellora
