#include "core/records/project_meta.h"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <limits>

#include "core/base/error.h"
#include "core/base/json_out.h"
#include "core/base/json_pull.h"

namespace vellora {
namespace {

using Json = nlohmann::ordered_json;

// The record's keys in field order.
constexpr std::array<std::string_view, 21> kKeys = {
    "schema",     "id",       "name",      "client",   "category", "kind",      "status",         "due",
    "sampleRate", "bitDepth", "frameRate", "loudness", "template", "unitLabel", "sessionsFolder", "stages",
    "units",      "daw",      "createdAt", "notes",    "layout"};
constexpr std::array<std::string_view, 4> kUnitKeys = {"number", "name", "stage", "folder"};

template <size_t N>
int key_index(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> optional_text(JsonPull& in, std::string_view key) {
  if (in.take_null()) return std::nullopt;
  return in.read_string(key);
}

std::vector<std::string> text_list(JsonPull& in, std::string_view key) {
  if (in.peek() != JsonPull::Kind::array) in.wrong_type(key, "a sequence of strings");
  std::vector<std::string> out;
  in.begin_array();
  while (in.next_element()) out.push_back(in.read_string(key));
  return out;
}

Unit read_unit(JsonPull& in) {
  if (in.peek() != JsonPull::Kind::object) in.wrong_type("units", "a unit map");
  Unit unit;
  std::array<std::string*, 4> fields = {&unit.number, &unit.name, &unit.stage, &unit.folder};
  std::bitset<4> seen;
  in.begin_object();
  std::string key;
  while (in.next_key(key)) {
    int index = key_index(kUnitKeys, key);
    if (index < 0) {
      in.skip_value();
      continue;
    }
    if (seen[static_cast<size_t>(index)]) in.fail("duplicate field `" + key + "`");
    seen.set(static_cast<size_t>(index));
    *fields[static_cast<size_t>(index)] = in.read_string(key);
  }
  for (size_t i = 0; i < kUnitKeys.size(); ++i) {
    if (!seen[i]) in.fail(fmt::format("missing field `{}`", kUnitKeys[i]));
  }
  return unit;
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ProjectMeta parse_project_meta(std::string_view text) {
  JsonPull in(text);
  if (in.peek() != JsonPull::Kind::object) in.wrong_type("project record", "a map");
  ProjectMeta meta;
  std::bitset<21> seen;
  in.begin_object();
  std::string key;
  while (in.next_key(key)) {
    int index = key_index(kKeys, key);
    if (index < 0) {
      in.skip_value();
      continue;
    }
    if (seen[static_cast<size_t>(index)]) in.fail("duplicate field `" + key + "`");
    seen.set(static_cast<size_t>(index));
    switch (index) {
      case 0:
        meta.schema = static_cast<uint32_t>(in.read_unsigned(key, UINT32_MAX));
        break;
      case 1:
        meta.id = in.read_string(key);
        break;
      case 2:
        meta.name = in.read_string(key);
        break;
      case 3:
        meta.client = in.read_string(key);
        break;
      case 4:
        meta.category = in.read_string(key);
        break;
      case 5:
        meta.kind = optional_text(in, key);
        break;
      case 6:
        meta.status = in.read_string(key);
        break;
      case 7:
        meta.due = optional_text(in, key);
        break;
      case 8:
        if (!in.take_null()) meta.sample_rate = static_cast<uint32_t>(in.read_unsigned(key, UINT32_MAX));
        break;
      case 9:
        if (!in.take_null()) meta.bit_depth = static_cast<uint16_t>(in.read_unsigned(key, UINT16_MAX));
        break;
      case 10:
        meta.frame_rate = optional_text(in, key);
        break;
      case 11:
        meta.loudness = optional_text(in, key);
        break;
      case 12:
        meta.template_id = in.read_string(key);
        break;
      case 13:
        meta.unit_label = in.read_string(key);
        break;
      case 14:
        // Kept as written even when it leads outside the project, so writing the record back
        // never changes it; sessions_dir refuses to use such a value.
        meta.sessions_folder = in.read_string(key);
        break;
      case 15:
        meta.stages = text_list(in, key);
        break;
      case 16:
        if (in.peek() != JsonPull::Kind::array) in.wrong_type(key, "a sequence of units");
        in.begin_array();
        while (in.next_element()) meta.units.push_back(read_unit(in));
        break;
      case 17:
        meta.daw = optional_text(in, key);
        break;
      case 18:
        meta.created_at = in.read_string(key);
        break;
      case 19:
        meta.notes = in.read_string(key);
        break;
      case 20:
        meta.layout = optional_text(in, key);
        break;
    }
  }
  // Required members are checked in field order, so the first missing one is named.
  for (int index : {1, 2, 3, 4, 12, 13, 18}) {
    if (!seen[static_cast<size_t>(index)])
      in.fail(fmt::format("missing field `{}`", kKeys[static_cast<size_t>(index)]));
  }
  in.finish();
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
  out["sampleRate"] = optional_json(meta.sample_rate);
  out["bitDepth"] = optional_json(meta.bit_depth);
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

void write_json(JsonWriter& w, const Unit& unit) {
  w.begin_object();
  w.member("number", unit.number);
  w.member("name", unit.name);
  w.member("stage", unit.stage);
  w.member("folder", unit.folder);
  w.end_object();
}

void write_json(JsonWriter& w, const ProjectMeta& meta) {
  w.begin_object();
  w.member("schema", meta.schema);
  w.member("id", meta.id);
  w.member("name", meta.name);
  w.member("client", meta.client);
  w.member("category", meta.category);
  w.member("kind", meta.kind);
  w.member("status", meta.status);
  w.member("due", meta.due);
  w.member("sampleRate", meta.sample_rate);
  w.member("bitDepth", meta.bit_depth);
  w.member("frameRate", meta.frame_rate);
  w.member("loudness", meta.loudness);
  w.member("template", meta.template_id);
  w.member("unitLabel", meta.unit_label);
  w.member("sessionsFolder", meta.sessions_folder);
  w.member("stages", meta.stages);
  w.key("units");
  w.begin_array();
  for (const auto& unit : meta.units) write_json(w, unit);
  w.end_array();
  w.member("daw", meta.daw);
  w.member("createdAt", meta.created_at);
  w.member("notes", meta.notes);
  if (meta.layout) w.member("layout", *meta.layout);
  w.end_object();
}

std::string project_meta_pretty(const ProjectMeta& meta) {
  return dump(project_meta_json(meta), 2);
}

std::string project_meta_compact(const ProjectMeta& meta) {
  return dump(project_meta_json(meta), -1);
}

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

std::optional<std::filesystem::path> sessions_dir(const std::filesystem::path& project_folder,
                                                  const ProjectMeta& meta) {
  // A record from another machine must never lead outside its project folder.
  if (!is_safe_relative_path(meta.sessions_folder)) return std::nullopt;
  return meta.sessions_folder.empty() ? project_folder : project_folder / meta.sessions_folder;
}

std::optional<std::filesystem::path> unit_dir(const std::filesystem::path& project_folder,
                                              const ProjectMeta& meta, const Unit& unit) {
  if (!is_safe_relative_path(unit.folder)) return std::nullopt;
  auto base = sessions_dir(project_folder, meta);
  if (!base) return std::nullopt;
  return unit.folder.empty() ? *base : *base / unit.folder;
}

}  // namespace vellora
