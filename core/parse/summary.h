#pragma once
// The summary every session reader produces: tempo, sample rate, tracks, media,
// plug-ins and markers, with its JSON form and the finishing step all readers share.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One media file a session references, and whether it was there when the session was read.
struct MediaRef {
  std::string path;
  bool exists = false;

  bool operator==(const MediaRef&) const = default;
};

// One marker, or a region when `region_end` is set; positions are in the summary's time unit.
struct Marker {
  std::string name;
  double position = 0.0;
  std::optional<double> region_end;

  bool operator==(const Marker&) const = default;
};

// The short health summary of one session file or bundle.
struct ParsedSession {
  std::optional<double> tempo;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> track_count;
  std::vector<std::string> track_names;
  std::vector<MediaRef> media;
  uint32_t missing_media = 0;
  std::vector<std::string> plugins;
  std::vector<Marker> markers;
  // "seconds" or "beats": the unit of every marker position and region end.
  std::string time_unit = "seconds";

  bool operator==(const ParsedSession&) const = default;
};

// The summary as a JSON object, keys in their fixed order; non-finite floats become null.
nlohmann::ordered_json summary_to_json(const ParsedSession& summary);

// The summary as compact JSON text (the command's result and the cached form); everything
// outside ASCII is escaped, so the text can go into a page's script as it is.
std::string summary_json_text(const ParsedSession& summary);

// How stored summary text reads back: not at all, as a summary, or as a summary that is also
// in the written form (every record's keys exactly, in order; ASCII only), so it can be
// handed on unchanged.
enum class StoredSummaryForm { unreadable, readable, as_written };

// The form of `text` under read_summary_json's rules, found without building the summary.
StoredSummaryForm check_summary_json(std::string_view text);

// Reads cached summary text strictly: keys in any order, unknown keys skipped, but a
// missing required key, a repeated key, a wrongly typed value or trailing text make
// the text unreadable (none).
std::optional<ParsedSession> read_summary_json(std::string_view text);

// True when the file system gives metadata for `path`, following symbolic links (a
// folder counts); how readers tell whether a media file is there. A Windows drive or
// share path is never there.
bool media_path_exists(const std::filesystem::path& path);

// The MediaRef of a path: its text (invalid UTF-8 replaced) and whether the file
// system gives metadata for it, following symbolic links.
MediaRef media_ref_for(const std::filesystem::path& path);

// The MediaRef of `path_text` as a session writes it: used unchanged when it starts
// with "/" or is a Windows drive or share path, otherwise joined onto `folder` (an
// empty text gives the folder itself).
MediaRef media_ref_at(const std::filesystem::path& folder, std::string_view path_text);

// Sorts and de-duplicates media and plug-ins and counts missing media; running it
// again changes nothing.
ParsedSession finish_parsed_session(ParsedSession summary);

// The folder relative media paths are resolved against: the session path's parent,
// or "." when the path has none (an empty path, the root).
std::filesystem::path session_folder(std::string_view session_path);

}  // namespace vellora
