#include "core/project_meta.h"

#include <fmt/format.h>

#include <limits>

#include "core/error.h"
#include "core/json_strict.h"

namespace vellora {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  throw Error(fmt::format("invalid type: {}, expected {} for `{}`", json_type_words(value), expected, key));
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) throw Error(fmt::format("missing field `{}`", key));
  return *value;
}

std::string text_value(std::string_view key, const Json& value) {
  if (!value.is_string()) wrong_type(key, value, "a string");
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return text_value(key, *value);
}

uint64_t unsigned_value(std::string_view key, const Json& value, uint64_t max) {
  if (!value.is_number_integer()) wrong_type(key, value, "an unsigned integer");
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= max) return n;
    throw Error(fmt::format("invalid value: integer `{}`, expected an integer up to {} for `{}`", n, max, key));
  }
  int64_t n = value.get<int64_t>();
  if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  throw Error(fmt::format("invalid value: integer `{}`, expected an unsigned integer for `{}`", n, key));
}

std::vector<std::string> text_list(std::string_view key, const Json& value) {
  if (!value.is_array()) wrong_type(key, value, "a sequence of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(text_value(key, element));
  return out;
}

Unit read_unit(const Json& value) {
  if (!value.is_object()) wrong_type("units", value, "a unit map");
  Unit unit;
  // Required members are checked in field order so the first missing one is named.
  unit.number = text_value("number", required(value, "number"));
  unit.name = text_value("name", required(value, "name"));
  unit.stage = text_value("stage", required(value, "stage"));
  unit.folder = text_value("folder", required(value, "folder"));
  return unit;
}

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ProjectMeta parse_project_meta(std::string_view text) {
  Json root = parse_strict_json(text);
  if (!root.is_object()) wrong_type("project record", root, "a map");

  ProjectMeta meta;
  // Required members first, in field order, so the first missing one is reported.
  for (std::string_view key : {"id", "name", "client", "category", "template", "unitLabel", "createdAt"}) {
    required(root, key);
  }
  if (const Json* v = member(root, "schema")) meta.schema = static_cast<uint32_t>(unsigned_value("schema", *v, UINT32_MAX));
  meta.id = text_value("id", root["id"]);
  meta.name = text_value("name", root["name"]);
  meta.client = text_value("client", root["client"]);
  meta.category = text_value("category", root["category"]);
  meta.kind = optional_text(root, "kind");
  if (const Json* v = member(root, "status")) meta.status = text_value("status", *v);
  meta.due = optional_text(root, "due");
  if (const Json* v = member(root, "sampleRate"); v && !v->is_null()) {
    meta.sample_rate = static_cast<uint32_t>(unsigned_value("sampleRate", *v, UINT32_MAX));
  }
  if (const Json* v = member(root, "bitDepth"); v && !v->is_null()) {
    meta.bit_depth = static_cast<uint16_t>(unsigned_value("bitDepth", *v, UINT16_MAX));
  }
  meta.frame_rate = optional_text(root, "frameRate");
  meta.loudness = optional_text(root, "loudness");
  meta.template_id = text_value("template", root["template"]);
  meta.unit_label = text_value("unitLabel", root["unitLabel"]);
  if (const Json* v = member(root, "sessionsFolder")) {
    std::string folder = text_value("sessionsFolder", *v);
    // A record from another machine must never lead outside its project folder.
    if (is_safe_relative_path(folder)) meta.sessions_folder = std::move(folder);
  }
  if (const Json* v = member(root, "stages")) meta.stages = text_list("stages", *v);
  if (const Json* v = member(root, "units")) {
    if (!v->is_array()) wrong_type("units", *v, "a sequence of units");
    for (const auto& element : *v) meta.units.push_back(read_unit(element));
  }
  meta.daw = optional_text(root, "daw");
  meta.created_at = text_value("createdAt", root["createdAt"]);
  if (const Json* v = member(root, "notes")) meta.notes = text_value("notes", *v);
  meta.layout = optional_text(root, "layout");
  return meta;
}

Json unit_json(const Unit& unit) {
  Json out = Json::object();
  out["number"] = unit.number;
  out["name"] = unit.name;
  out["stage"] = unit.stage;
  out["folder"] = unit.folder;
  return out;
}

Json project_meta_json(const ProjectMeta& meta) {
  Json out = Json::object();
  out["schema"] = meta.schema;
  out["id"] = meta.id;
  out["name"] = meta.name;
  out["client"] = meta.client;
  out["category"] = meta.category;
  out["kind"] = optional_json(meta.kind);
  out["status"] = meta.status;
  out["due"] = optional_json(meta.due);
  out["sampleRate"] = meta.sample_rate ? Json(*meta.sample_rate) : Json(nullptr);
  out["bitDepth"] = meta.bit_depth ? Json(*meta.bit_depth) : Json(nullptr);
  out["frameRate"] = optional_json(meta.frame_rate);
  out["loudness"] = optional_json(meta.loudness);
  out["template"] = meta.template_id;
  out["unitLabel"] = meta.unit_label;
  out["sessionsFolder"] = meta.sessions_folder;
  out["stages"] = meta.stages;
  Json units = Json::array();
  for (const auto& unit : meta.units) units.push_back(unit_json(unit));
  out["units"] = std::move(units);
  out["daw"] = optional_json(meta.daw);
  out["createdAt"] = meta.created_at;
  out["notes"] = meta.notes;
  if (meta.layout) out["layout"] = *meta.layout;
  return out;
}

std::string project_meta_pretty(const ProjectMeta& meta) { return dump(project_meta_json(meta), 2); }

std::string project_meta_compact(const ProjectMeta& meta) { return dump(project_meta_json(meta), -1); }

std::string unit_code(std::string_view style, uint64_t number) {
  std::string digits = fmt::format("{:02}", number);
  if (style == "episode") return "E" + digits;
  if (style == "chapter") return "Ch" + digits;
  if (style == "cue") return "1M" + digits;
  return digits;
}

bool is_safe_relative_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::filesystem::path path{std::string(text)};
  if (path.is_absolute() || path.has_root_path()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

std::filesystem::path sessions_dir(const std::filesystem::path& project_folder, const ProjectMeta& meta) {
  const std::string& folder =
      is_safe_relative_path(meta.sessions_folder) ? meta.sessions_folder : std::string(kDefaultSessionsFolder);
  return folder.empty() ? project_folder : project_folder / folder;
}

std::optional<std::filesystem::path> unit_dir(const std::filesystem::path& project_folder,
                                              const ProjectMeta& meta, const Unit& unit) {
  if (!is_safe_relative_path(unit.folder)) return std::nullopt;
  auto base = sessions_dir(project_folder, meta);
  return unit.folder.empty() ? base : base / unit.folder;
}

}  // namespace vellora
