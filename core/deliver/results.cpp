/*
 * Turns measurements into rounded record figures and moves the records to JSON and back. Writing
 * is lenient, with null for what has no finite value, while reading is strict: the small readers
 * throw Invalid at the first broken rule, and read_file_results turns that into no list at all.
 * The key names appear once in the writers and once in the readers, and both have to change
 * together.
 */
#include "core/deliver/results.h"

#include <cmath>

#include "core/base/error.h"

namespace vellora {

namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

ojson number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? ojson(*v) : ojson(nullptr);
}

// JSON has no infinity or NaN. Null suits the optional figures, but where the reader requires a
// number it makes the whole list unreadable, so such values have to be made finite before they are
// stored.
ojson finite(double v) {
  return std::isfinite(v) ? ojson(v) : ojson(nullptr);
}

std::optional<double> figure(double v, double step) {
  if (!std::isfinite(v)) return std::nullopt;
  return round_to(v, step);
}

ojson to_json(const Measured& m) {
  ojson out;
  out["integrated"] = number_or_null(m.integrated);
  out["range"] = finite(m.range);
  out["truePeak"] = number_or_null(m.true_peak);
  out["samplePeak"] = number_or_null(m.sample_peak);
  return out;
}

// A stored record that breaks the rules; caught by the list reader, which then gives none.
struct Invalid {};

// A missing key and a null count as the same fault. The reference points into `o`, which must
// outlive it.
const json& need(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) throw Invalid{};
  return *it;
}
std::string text(const json& o, const char* key) {
  const json& v = need(o, key);
  if (!v.is_string()) throw Invalid{};
  return v.get<std::string>();
}
double number(const json& o, const char* key) {
  const json& v = need(o, key);
  if (!v.is_number()) throw Invalid{};
  return v.get<double>();
}
uint64_t whole(const json& o, const char* key, uint64_t max) {
  const json& v = need(o, key);
  // Numbers set from a signed int are held as signed, so both kinds are taken. The sign is tested
  // before the conversion, which would turn -1 into 18446744073709551615. A fraction type is
  // refused, even 48000.0.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) throw Invalid{};
  uint64_t n = v.get<uint64_t>();
  if (n > max) throw Invalid{};
  return n;
}
std::optional<double> optional_number(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  // Optional covers only a missing or null value; a wrong type still spoils the record.
  if (!it->is_number()) throw Invalid{};
  return it->get<double>();
}
std::optional<uint32_t> optional_u32(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return uint32_t(whole(o, key, UINT32_MAX));
}
bool flag(const json& o, const char* key) {
  const json& v = need(o, key);
  if (!v.is_boolean()) throw Invalid{};
  return v.get<bool>();
}
const json& object(const json& o, const char* key) {
  const json& v = need(o, key);
  if (!v.is_object()) throw Invalid{};
  return v;
}

Measured read_measured(const json& o) {
  Measured m;
  m.integrated = optional_number(o, "integrated");
  m.range = number(o, "range");
  m.true_peak = optional_number(o, "truePeak");
  m.sample_peak = optional_number(o, "samplePeak");
  return m;
}

FileResult read_file(const json& o) {
  if (!o.is_object()) throw Invalid{};
  FileResult f;
  f.name = text(o, "name");
  f.path = text(o, "path");
  f.item = text(o, "item");
  f.title = text(o, "title");
  f.source = text(o, "source");
  f.format = text(o, "format");
  f.sample_rate = uint32_t(whole(o, "sampleRate", UINT32_MAX));
  f.bits = optional_u32(o, "bits");
  f.kbps = optional_u32(o, "kbps");
  f.channels = whole(o, "channels", UINT64_MAX);
  f.seconds = number(o, "seconds");
  f.before = read_measured(object(o, "before"));
  f.after = read_measured(object(o, "after"));
  f.gain_db = number(o, "gainDb");
  const json& checks = need(o, "checks");
  if (!checks.is_array()) throw Invalid{};
  for (const json& c : checks) {
    if (!c.is_object()) throw Invalid{};
    f.checks.push_back(Check{text(c, "label"), flag(c, "ok"), text(c, "detail")});
  }
  // Taken as stored and not worked out again from the checks.
  f.ok = flag(o, "ok");
  return f;
}

}  // namespace

// Works through the whole factor 1/step: with 0.1 that is 10, so -14.25 becomes -142.5, then -143,
// then -14.3. `step` must be one over a whole number; 0.3 would give a factor of 3 and round to
// thirds.
double round_to(double value, double step) {
  if (!std::isfinite(value)) return value;
  // Multiply and divide by the whole factor so -14.2 comes back as the double nearest -14.2.
  const double factor = std::round(1.0 / step);
  return std::round(value * factor) / factor + 0.0;  // + 0.0 turns -0 into 0
}

Measured measured(const Loudness& l) {
  Measured m;
  m.integrated = figure(l.integrated, 0.1);
  m.range = std::isfinite(l.range) ? round_to(l.range, 0.1) : 0.0;
  m.true_peak = figure(l.true_peak, 0.1);
  m.sample_peak = figure(l.sample_peak, 0.1);
  return m;
}

ojson to_json(const FileResult& f) {
  ojson out;
  out["name"] = f.name;
  out["path"] = f.path;
  out["item"] = f.item;
  out["title"] = f.title;
  out["source"] = f.source;
  out["format"] = f.format;
  out["sampleRate"] = f.sample_rate;
  // Written as null instead of left out, so each record has the same keys.
  out["bits"] = f.bits ? ojson(*f.bits) : ojson(nullptr);
  out["kbps"] = f.kbps ? ojson(*f.kbps) : ojson(nullptr);
  out["channels"] = f.channels;
  out["seconds"] = finite(f.seconds);
  out["before"] = to_json(f.before);
  out["after"] = to_json(f.after);
  out["gainDb"] = finite(f.gain_db);
  // Starts as an array so that a file without checks stores [] and not null, which the reader
  // would refuse.
  ojson checks = ojson::array();
  for (const Check& c : f.checks) {
    ojson check;
    check["label"] = c.label;
    check["ok"] = c.ok;
    check["detail"] = c.detail;
    checks.push_back(std::move(check));
  }
  out["checks"] = std::move(checks);
  out["ok"] = f.ok;
  return out;
}

ojson to_json(const std::vector<FileResult>& files) {
  // An empty list must likewise be [], as read_file_results takes only an array.
  ojson out = ojson::array();
  for (const FileResult& f : files) out.push_back(to_json(f));
  return out;
}

std::optional<std::vector<FileResult>> read_file_results(const json& value) {
  if (!value.is_array()) return std::nullopt;
  try {
    std::vector<FileResult> files;
    // One bad record drops the whole list. An empty array is valid and gives an empty list, which
    // differs from none.
    for (const json& o : value) files.push_back(read_file(o));
    return files;
  } catch (const Invalid&) {
    return std::nullopt;
  } catch (const json::exception&) {
    // Errors the JSON library throws itself end the same way as a broken rule.
    return std::nullopt;
  }
}

}  // namespace vellora
