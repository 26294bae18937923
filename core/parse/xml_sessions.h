#pragma once
// Readers of the XML session formats: Ardour (".ardour"), Ableton Live (".als",
// gzip-compressed XML) and Audition (".sesx"). Each walks the document once and
// returns a summary not yet finished; the dispatch finishes it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/summary.h"

namespace vellora {

// The most a Live set may decompress to.
inline constexpr std::size_t kMaxLiveSetBytes = 268435456;

// What a Live set that doesn't decompress says (the decoder's reason follows it).
inline constexpr std::string_view kDamagedLiveSet = "This Live set is damaged or isn't a Live set";

// Trims `name` (Unicode white space) and appends it to the plug-ins unless absent or empty.
void push_plugin_name(ParsedSession& summary, const std::optional<std::string>& name);

// Stable sort by position in IEEE total order (a not-a-number after +infinity).
void sort_markers_by_position(std::vector<Marker>& markers);

// An Ardour session document. Throws "reading Ardour session XML" on malformed XML.
ParsedSession parse_ardour_session(std::string_view document, const std::filesystem::path& session_folder);

// An Ableton Live set: opens and gunzips the file (at most `max_bytes` of XML) and
// reads it. Throws "opening <path>", kDamagedLiveSet, the size limit message, or
// "reading Live Set XML".
ParsedSession parse_live_set(const std::filesystem::path& path, const std::filesystem::path& session_folder,
                             std::size_t max_bytes = kMaxLiveSetBytes);

// Reads the Live set XML itself (already decompressed).
ParsedSession parse_live_set_xml(std::string_view document, const std::filesystem::path& session_folder);

// An Audition session document. Throws "reading Audition session XML" on malformed XML.
ParsedSession parse_audition_session(std::string_view document, const std::filesystem::path& session_folder);

}  // namespace vellora
