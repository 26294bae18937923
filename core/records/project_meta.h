#pragma once
// The project record: who a project is for, its technical defaults, stages and
// units. Stored as "project.json" in the project's metadata folder (pretty form)
// and as a compact copy in the catalogue.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_writer.h"

namespace vellora {

// One unit of a project: a song, cue, episode, chapter ...
struct Unit {
  std::string number;  // the unit's code, such as "01", "E03", "Ch12", "1M05"
  std::string name;
  std::string stage;
  std::string folder;  // name of the unit's folder inside the sessions folder

  bool operator==(const Unit&) const = default;
};

// The sessions folder of a record that names none.
inline constexpr std::string_view kDefaultSessionsFolder = "02_Sessions";

// The project record, its 21 fields in their written order.
struct ProjectMeta {
  uint32_t schema = 1;
  std::string id;
  std::string name;
  std::string client;
  std::string category;
  std::optional<std::string> kind;
  std::string status = "Active";
  std::optional<std::string> due;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> bit_depth;
  std::optional<std::string> frame_rate;
  std::optional<std::string> loudness;
  std::string template_id;  // JSON key "template"
  std::string unit_label;
  std::string sessions_folder = std::string(kDefaultSessionsFolder);
  std::vector<std::string> stages;
  std::vector<Unit> units;
  std::optional<std::string> daw;
  std::string created_at;
  std::string notes;
  std::optional<std::string> layout;  // "adopted" for a folder adopted in place; left out when none

  bool operator==(const ProjectMeta&) const = default;
};

// Reads one JSON text into a record. Strict: the text must hold one object and
// nothing after it; a repeated key, a missing required key or a value of the
// wrong type is an error (Error, message from the reader with the place).
// Unknown keys are ignored. A `sessionsFolder` that is absolute or climbs out of
// the project with ".." is kept as written (writing the record back leaves it as
// it was), and sessions_dir refuses to use it.
ProjectMeta parse_project_meta(std::string_view text);

// The record as a JSON value, members in field order (`layout` only when set).
nlohmann::ordered_json project_meta_json(const ProjectMeta& meta);
nlohmann::ordered_json unit_json(const Unit& unit);
// The same records written straight into a reply: the same keys, order and values.
void write_json(JsonWriter& w, const ProjectMeta& meta);
void write_json(JsonWriter& w, const Unit& unit);

// "project.json" form: two-space indentation, no line feed at the end.
std::string project_meta_pretty(const ProjectMeta& meta);
// Catalogue form: no white space at all.
std::string project_meta_compact(const ProjectMeta& meta);

// The code of unit `number` (counted from 1) under a numbering style: "episode"
// gives E01, "chapter" Ch01, "cue" 1M01, any other style 01 (case matters).
std::string unit_code(std::string_view style, uint64_t number);

// True when `text` is a relative path of normal components only: not absolute,
// no "..", no NUL. The empty text (the folder itself) is safe.
bool is_safe_relative_path(std::string_view text);

// The project's sessions folder, or none when `sessionsFolder` is not a safe relative
// path (a record from another machine can never lead outside its project).
std::optional<std::filesystem::path> sessions_dir(const std::filesystem::path& project_folder,
                                                  const ProjectMeta& meta);

// The unit's folder inside the sessions folder, or none when the record names a
// sessions or unit folder that is not a safe relative path.
std::optional<std::filesystem::path> unit_dir(const std::filesystem::path& project_folder,
                                              const ProjectMeta& meta, const Unit& unit);

}  // namespace vellora
