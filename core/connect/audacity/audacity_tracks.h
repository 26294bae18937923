#pragma once
// Audacity's list of tracks as "GetInfo: Type=Tracks Format=JSON" writes it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellora::audacity {

// The number of wave tracks in the list, read the way Audacity 3.2 writes it: one track a
// line, `{ "name":"…", "focused":…, "kind":"wave", … }`, with the name's double quotes
// escaped but its backslashes left as they are (a name ending in one reads as an escaped
// quote). None when the output isn't such a list.
std::optional<uint32_t> audacity_wave_tracks(std::string_view output);

}  // namespace vellora::audacity
