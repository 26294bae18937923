#include "core/parse/audacity.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/base/error.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/parse/numbers.h"
#include "core/parse/string_scan.h"

namespace vellora {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kProjectUnreadable =
    "Audacity has this project open (or it isn't an Audacity 3 project). Close it in Audacity to read it.";

// Little-endian reads from a buffer whose bounds the caller has checked.
template <typename T>
T read_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;  // this platform is little-endian, as the format is
}
static_assert(std::endian::native == std::endian::little);

std::string decode_text(const uint8_t* p, size_t length, uint8_t width) {
  std::string out;
  if (width == 2) {
    out = decode_utf16le(std::string_view(reinterpret_cast<const char*>(p), length));
  } else if (width == 4) {
    for (size_t i = 0; i + 4 <= length; i += 4) {
      uint32_t unit = read_le<uint32_t>(p + i);
      if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
      utf8_append(out, unit);
    }
  } else {
    out = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), length));
  }
  return out;
}

// Size of each record type's fixed part, type byte included.
constexpr size_t kFixedSize[16] = {2, 3, 3, 7, 7, 4, 7, 11, 7, 11, 15, 5, 5, 1, 1, 5};

// A number, or a text read as a decimal number; none otherwise.
std::optional<double> number_of(const AudacityValue* value) {
  if (!value) return std::nullopt;
  if (auto number = std::get_if<double>(value)) return *number;
  return parse_f64(std::get<std::string>(*value));
}

// A number written in plain decimal notation with the fewest digits that read back.
std::string plain_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string text_of(const AudacityValue& value) {
  if (auto number = std::get_if<double>(&value)) return plain_number(*number);
  return std::get<std::string>(value);
}

uint32_t clamp_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(value);
}

// The plug-in name an effect id stands for: its third underscore-separated field
// when there is one and it is not empty, otherwise the whole id.
std::string plugin_from_effect_id(const std::string& id) {
  size_t first = id.find('_');
  size_t second = first == std::string::npos ? first : id.find('_', first + 1);
  if (second == std::string::npos) return id;
  size_t third_end = id.find('_', second + 1);
  std::string third =
      id.substr(second + 1, third_end == std::string::npos ? std::string::npos : third_end - second - 1);
  return third.empty() ? id : third;
}

// Orders doubles as IEEE 754 total order does.
int64_t total_order_key(double value) {
  auto bits = std::bit_cast<int64_t>(value);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

}  // namespace

std::vector<AudacityElement> decode_audacity_document(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t end = bytes.size();
  std::unordered_map<uint16_t, std::string> names;
  std::vector<AudacityElement> elements;
  std::vector<size_t> open;
  uint8_t width = 1;
  auto name_of = [&](uint16_t id) {
    auto found = names.find(id);
    return found == names.end() ? std::string() : found->second;
  };
  auto set_attribute = [&](uint16_t id, AudacityValue value) {
    if (open.empty()) return;
    elements[open.back()].attributes.insert_or_assign(name_of(id), std::move(value));
  };

  size_t p = 0;
  while (p < end) {
    uint8_t type = data[p];
    if (type > 15) throw Error("unknown field type " + std::to_string(type) + " in the project document");
    // Positions and lengths are checked against what is left, so nothing can overflow.
    size_t left = end - p;
    size_t size = kFixedSize[type];
    if (left < size) throw Error("project document ends early");
    const uint8_t* r = data + p + 1;
    size_t variable = 0;
    if (type == 3) variable = static_cast<size_t>(std::max<int32_t>(0, read_le<int32_t>(r + 2)));
    if (type == 11 || type == 12) variable = static_cast<size_t>(std::max<int32_t>(0, read_le<int32_t>(r)));
    if (type == 15) variable = read_le<uint16_t>(r + 2);
    if (left - size < variable) throw Error("project document ends early");
    size += variable;

    switch (type) {
      case 0:
        width = r[0];
        break;
      case 1:
        elements.push_back({name_of(read_le<uint16_t>(r)), {}});
        open.push_back(elements.size() - 1);
        break;
      case 2:
        if (!open.empty()) open.pop_back();
        break;
      case 3:
        set_attribute(read_le<uint16_t>(r), decode_text(r + 6, variable, width));
        break;
      case 4:
      case 6:
      case 8:
        set_attribute(read_le<uint16_t>(r), static_cast<double>(read_le<int32_t>(r + 2)));
        break;
      case 5:
        set_attribute(read_le<uint16_t>(r), static_cast<double>(r[2]));
        break;
      case 7:
        set_attribute(read_le<uint16_t>(r), static_cast<double>(read_le<int64_t>(r + 2)));
        break;
      case 9:
        set_attribute(read_le<uint16_t>(r), static_cast<double>(read_le<float>(r + 2)));
        break;
      case 10:
        set_attribute(read_le<uint16_t>(r), read_le<double>(r + 2));
        break;
      case 15:
        names.insert_or_assign(read_le<uint16_t>(r), decode_text(r + 4, variable, width));
        break;
      default:  // blocks and markers without content
        break;
    }
    p += size;
  }
  return elements;
}

ParsedSession parse_audacity_document(std::string_view bytes) {
  ParsedSession session;
  session.time_unit = "seconds";
  uint32_t tracks = 0;
  bool second_of_pair = false;
  auto find = [](const AudacityElement& e, const char* key) -> const AudacityValue* {
    auto found = e.attributes.find(key);
    return found == e.attributes.end() ? nullptr : &found->second;
  };

  for (const auto& element : decode_audacity_document(bytes)) {
    if (element.name == "project") {
      auto rate = number_of(find(element, "rate"));
      session.sample_rate = rate ? std::optional<uint32_t>(clamp_u32(*rate)) : std::nullopt;
    } else if (element.name == "wavetrack" || element.name == "notetrack") {
      if (second_of_pair) {
        second_of_pair = false;
        continue;
      }
      ++tracks;
      auto linked = number_of(find(element, "linked"));
      second_of_pair = linked && *linked != 0;  // NaN counts as linked
    } else if (element.name == "effect") {
      const AudacityValue* id = find(element, "id");
      if (!id) continue;
      std::string text = text_of(*id);
      if (!text.empty()) session.plugins.push_back(plugin_from_effect_id(text));
    } else if (element.name == "label") {
      double position = number_of(find(element, "t")).value_or(0.0);
      double end = number_of(find(element, "t1")).value_or(position);
      const AudacityValue* title = find(element, "title");
      Marker marker{title ? text_of(*title) : std::string(), position, std::nullopt};
      if (end > position) marker.region_end = end;
      session.markers.push_back(std::move(marker));
    }
  }
  session.track_count = tracks;
  std::stable_sort(session.markers.begin(), session.markers.end(), [](const Marker& a, const Marker& b) {
    return total_order_key(a.position) < total_order_key(b.position);
  });
  return finish_parsed_session(std::move(session));
}

bool audacity_project_damaged(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Read-only: a file that isn't there is not made.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 200);
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT typeof(dict) = 'blob' AND typeof(doc) = 'blob' FROM project WHERE id = 1", -1, &statement,
      nullptr);
  bool damaged = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    damaged = rc == SQLITE_DONE || (rc == SQLITE_ROW && sqlite3_column_int(statement, 0) == 0) ||
              rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
  } else {
    // No project table is no project; a busy or locked file is one Audacity is writing.
    const int primary = sqlite3_extended_errcode(db) & 0xff;
    damaged = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return damaged;
}

ParsedSession parse_audacity_project(const std::filesystem::path& path) {
  if (audacity_project_damaged(path)) throw Error(kDamagedAudacityProject);
  std::string bytes;
  {
    // Read-only and never immutable, so whatever the write-ahead log holds is read too.
    Connection db = with_context("opening " + path_text(path), [&] {
      return Connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    });
    with_context(kProjectUnreadable, [&] {
      db.set_busy_timeout(std::chrono::milliseconds(kBusyTimeoutMs));
      Statement row = db.prepare("SELECT dict, doc FROM project WHERE id = 1");
      if (!row.step()) throw Error("the project table has no row 1");
      // Audacity writes both as blobs; anything else is no project document, even when
      // its bytes could be read as one.
      for (int column : {0, 1}) {
        if (row.column_type(column) != ColumnType::blob) {
          throw Error(std::string(column == 0 ? "dict" : "doc") + " is not a blob");
        }
      }
      bytes = row.column_blob(0);
      bytes += row.column_blob(1);
    });
  }
  return parse_audacity_document(bytes);
}

}  // namespace vellora
