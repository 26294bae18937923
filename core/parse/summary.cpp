#include "core/parse/summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/base/json_out.h"
#include "core/base/path_key.h"
#include "core/base/text.h"

namespace vellora {
namespace {

using Json = nlohmann::json;

nlohmann::ordered_json float_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// Builds a JSON value like the library's own DOM parser, but refuses an object that
// names one key twice (the library itself would silently keep the last one).
class StrictJsonBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  bool duplicate_key = false;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(value); }
  bool binary(binary_t& value) override { return put(Json::binary(value)); }

  bool start_object(std::size_t) override {
    Json* object = put_ref(Json::object());
    if (!object) return false;
    stack_.push_back(object);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& value) override {
    if (!keys_.back().insert(value).second) {
      duplicate_key = true;
      return false;
    }
    key_ = value;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* array = put_ref(Json::array());
    if (!array) return false;
    stack_.push_back(array);
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;

  template <typename T>
  bool put(T&& value) {
    return put_ref(Json(std::forward<T>(value))) != nullptr;
  }
  Json* put_ref(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }
};

// Thrown inside the strict reader when the stored text doesn't fit the record.
struct Unreadable {};

const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (!value) throw Unreadable{};
  return *value;
}

double as_f64(const Json& value) {
  if (!value.is_number()) throw Unreadable{};
  return value.get<double>();
}

uint32_t as_u32(const Json& value) {
  if (!value.is_number_integer()) throw Unreadable{};
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) throw Unreadable{};
    return static_cast<uint32_t>(n);
  }
  auto n = value.get<int64_t>();
  if (n < 0 || n > std::numeric_limits<uint32_t>::max()) throw Unreadable{};
  return static_cast<uint32_t>(n);
}

std::string as_string(const Json& value) {
  if (!value.is_string()) throw Unreadable{};
  return value.get<std::string>();
}

bool as_bool(const Json& value) {
  if (!value.is_boolean()) throw Unreadable{};
  return value.get<bool>();
}

const Json& as_array(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  return value;
}

const Json& as_object(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  return value;
}

std::optional<double> optional_f64(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return as_f64(*value);
}

std::optional<uint32_t> optional_u32(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return as_u32(*value);
}

std::vector<std::string> strings(const Json& value) {
  std::vector<std::string> out;
  for (const Json& item : as_array(value)) out.push_back(as_string(item));
  return out;
}

ParsedSession summary_from_json(const Json& root) {
  const Json& object = as_object(root);
  ParsedSession summary;
  summary.tempo = optional_f64(object, "tempo");
  summary.sample_rate = optional_u32(object, "sampleRate");
  summary.track_count = optional_u32(object, "trackCount");
  if (const Json* names = find(object, "trackNames")) summary.track_names = strings(*names);
  for (const Json& item : as_array(required(object, "media"))) {
    as_object(item);
    summary.media.push_back({as_string(required(item, "path")), as_bool(required(item, "exists"))});
  }
  summary.missing_media = as_u32(required(object, "missingMedia"));
  summary.plugins = strings(required(object, "plugins"));
  for (const Json& item : as_array(required(object, "markers"))) {
    as_object(item);
    summary.markers.push_back({as_string(required(item, "name")), as_f64(required(item, "position")),
                               optional_f64(item, "regionEnd")});
  }
  summary.time_unit = as_string(required(object, "timeUnit"));
  return summary;
}

}  // namespace

bool media_path_exists(const std::filesystem::path& path) {
  // Looked up as it stands, a Windows drive path would be read from the current folder.
  if (is_foreign_absolute_path(path.native())) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

nlohmann::ordered_json summary_to_json(const ParsedSession& s) {
  using OJson = nlohmann::ordered_json;
  OJson media = OJson::array();
  for (const MediaRef& m : s.media) media.push_back(OJson{{"path", m.path}, {"exists", m.exists}});
  OJson markers = OJson::array();
  for (const Marker& m : s.markers) {
    markers.push_back(OJson{{"name", m.name},
                            {"position", float_or_null(m.position)},
                            {"regionEnd", float_or_null(m.region_end)}});
  }
  OJson out = OJson::object();
  out["tempo"] = float_or_null(s.tempo);
  out["sampleRate"] = optional_json(s.sample_rate);
  out["trackCount"] = optional_json(s.track_count);
  out["trackNames"] = s.track_names;
  out["media"] = std::move(media);
  out["missingMedia"] = s.missing_media;
  out["plugins"] = s.plugins;
  out["markers"] = std::move(markers);
  out["timeUnit"] = s.time_unit;
  return out;
}

std::string summary_json_text(const ParsedSession& summary) {
  return summary_to_json(summary).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ParsedSession> read_summary_json(std::string_view text) {
  StrictJsonBuilder builder;
  bool ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  if (!ok || builder.duplicate_key) return std::nullopt;
  try {
    return summary_from_json(builder.root);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

MediaRef media_ref_for(const std::filesystem::path& path) {
  return {path_text(path), media_path_exists(path)};
}

MediaRef media_ref_at(const std::filesystem::path& folder, std::string_view text) {
  if ((!text.empty() && text.front() == '/') || is_foreign_absolute_path(text)) {
    return media_ref_for(std::filesystem::path(text));
  }
  if (text.empty()) return media_ref_for(folder);
  return media_ref_for(folder / std::filesystem::path(text));
}

ParsedSession finish_parsed_session(ParsedSession s) {
  std::stable_sort(s.media.begin(), s.media.end(),
                   [](const MediaRef& a, const MediaRef& b) { return a.path < b.path; });
  s.media.erase(std::unique(s.media.begin(), s.media.end(),
                            [](const MediaRef& a, const MediaRef& b) { return a.path == b.path; }),
                s.media.end());
  s.missing_media = static_cast<uint32_t>(
      std::count_if(s.media.begin(), s.media.end(), [](const MediaRef& m) { return !m.exists; }));

  // Sort by lower-case form, computed once per name.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(s.plugins.size());
  for (std::string& name : s.plugins) keyed.emplace_back(to_lower(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  s.plugins.clear();
  for (auto& [key, name] : keyed) {
    if (s.plugins.empty() || s.plugins.back() != name) s.plugins.push_back(std::move(name));
  }
  return s;
}

std::filesystem::path session_folder(std::string_view session_path) {
  // Trailing separators name the same file or bundle folder: "Song.logicx/" lies in ".".
  while (session_path.size() > 1 && session_path.back() == '/') session_path.remove_suffix(1);
  if (session_path.empty() || session_path == "/") return ".";
  return std::filesystem::path(session_path).parent_path();
}

}  // namespace vellora
