/*
 * Converts delivery specs between JSON and Spec values, supplies the built-in ones and keeps the
 * user's own in one JSON file. Reading goes from text through the duplicate-key check to
 * read_spec, where Fields looks up each value and the readers below it check types and fill
 * defaults. Saving and deleting load the whole list, change it in memory and write the whole list
 * back, so two changes must not overlap. Listing treats a damaged file as empty, while a change
 * moves it aside and stops, because writing back over it would lose the user's specs.
 */
#include "core/deliver/spec.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/json_duplicates.h"
#include "core/base/json_out.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/journal/file_io.h"

namespace vellora {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The position of each name must match its enumerator in AppliesTo, and likewise for the formats
// below: reading casts an index to the enumeration, and writing indexes the array by the
// enumerator.
constexpr std::array<std::string_view, 3> kAppliesNames = {"mix", "stems", "all"};
constexpr std::array<std::string_view, 4> kFormatNames = {"wav", "aiff", "flac", "mp3"};
// The user's file is small; anything far larger is not one we wrote.
constexpr std::uintmax_t kMaxSpecsFile = 16 * 1024 * 1024;

// Being marked as not returning lets value-returning callers such as optional_unsigned end with
// this call.
[[noreturn]] void wrong_type(const json& v, std::string_view expected, std::string_view field) {
  throw Error("invalid type: " + unexpected_json_text(v) + ", expected " + std::string(expected) + " for `" +
              std::string(field) + "`");
}

// A number the written form can hold again: one too large for a double reads as infinity,
// which would be written as null and make the file unreadable.
double finite_number(const json& v, std::string_view field) {
  if (!v.is_number()) wrong_type(v, "f64", field);
  double d = v.get<double>();
  if (!std::isfinite(d)) throw Error("invalid value: number out of range for `" + std::string(field) + "`");
  return d;
}

// The fields of one record as given: an object by key or an array by position.
class Fields {
 public:
  // Keeps pointers into `v` instead of copies, so the JSON value must outlive this object. The
  // order of `names` is itself part of the format, since an array is matched by position: [-16, 1]
  // read as a LoudnessRule gives target -16 and tolerance 1, while ceiling and normalize count as
  // absent.
  Fields(const json& v, std::string_view record, std::initializer_list<std::string_view> names)
      : record_(record), names_(names), values_(names.size(), nullptr) {
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        // A key that matches no name is passed over, so objects may carry extra keys.
        for (std::size_t i = 0; i < names_.size(); ++i) {
          if (it.key() == names_[i]) values_[i] = &it.value();
        }
      }
    } else if (v.is_array()) {
      // An element past the last name has no field to belong to, so a longer array is refused; a
      // shorter one leaves its last fields absent.
      if (v.size() > names_.size()) {
        throw Error("invalid length " + std::to_string(v.size()) + ", expected struct " + record_ + " with " +
                    std::to_string(names_.size()) + " elements");
      }
      for (std::size_t i = 0; i < v.size(); ++i) values_[i] = &v[i];
    } else {
      throw Error("invalid type: " + unexpected_json_text(v) + ", expected struct " + record_);
    }
  }

  // The value of a field, or null when absent; `required` refuses its absence.
  const json* get(std::string_view name, bool required = false) const {
    // A JSON null counts as present here: it satisfies `required`, and the caller decides whether
    // null is acceptable.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        if (!values_[i] && required) throw Error("missing field `" + std::string(name) + "`");
        return values_[i];
      }
    }
    // A name outside the record's list gives null even when required, so callers that dereference
    // the result must ask for listed names.
    return nullptr;
  }

  // The fallback covers absence alone; an explicit null is refused as a wrong type. The same holds
  // for boolean and number below.
  std::string text(std::string_view name, bool required, std::string fallback = {}) const {
    const json* v = get(name, required);
    if (!v) return fallback;
    if (!v->is_string()) wrong_type(*v, "a string", name);
    return v->get<std::string>();
  }
  bool boolean(std::string_view name, bool fallback) const {
    const json* v = get(name);
    if (!v) return fallback;
    if (!v->is_boolean()) wrong_type(*v, "a boolean", name);
    return v->get<bool>();
  }
  double number(std::string_view name, double fallback) const {
    const json* v = get(name);
    if (!v) return fallback;
    return finite_number(*v, name);
  }
  std::optional<double> optional_number(std::string_view name) const {
    const json* v = get(name);
    // Null and absence mean the same for optional values, which lets the nulls written by
    // spec_json read back as no value.
    if (!v || v->is_null()) return std::nullopt;
    return finite_number(*v, name);
  }
  std::optional<uint64_t> optional_unsigned(std::string_view name, uint64_t max,
                                            std::string_view kind) const {
    const json* v = get(name);
    if (!v || v->is_null()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, while a value built in code may be
    // signed, so both kinds are accepted. Testing unsigned first keeps large values away from the
    // signed conversion, where they could turn negative.
    if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
      uint64_t n = v->get<uint64_t>();
      // With a limit of UINT32_MAX, 4294967296 is refused here instead of wrapping to 0 when the
      // caller narrows it.
      if (n > max) throw Error("invalid value: integer `" + v->dump() + "`, expected " + std::string(kind));
      return n;
    }
    // What is left among the integers is negative and gets a range message. A fraction such as
    // 2.5, or even 2.0, falls through to the type error.
    if (v->is_number_integer()) {
      throw Error("invalid value: integer `" + v->dump() + "`, expected " + std::string(kind));
    }
    wrong_type(*v, kind, name);
  }

 private:
  std::string record_;
  std::vector<std::string_view> names_;
  std::vector<const json*> values_;
};

// Returns the index of the matched name, which callers cast to their enumeration. Both "wav" and
// {"wav": null} yield 0 for the formats; matching is exact, so "WAV" is refused.
template <std::size_t N>
std::size_t read_enum(const json& v, const std::array<std::string_view, N>& names, std::string_view field) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    // Requiring exactly one key also makes the begin() calls below valid, as an empty object has
    // no first element.
    if (v.size() != 1) {
      throw Error("invalid type: map with " + std::to_string(v.size()) + " keys, expected enum for `" +
                  std::string(field) + "`");
    }
    if (!v.begin().value().is_null()) {
      throw Error("invalid type: " + unexpected_json_text(v.begin().value()) +
                  ", expected unit variant for `" + std::string(field) + "`");
    }
    name = v.begin().key();
  } else {
    wrong_type(v, "enum", field);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  std::string expected;
  // Each step closes the previous quote and opens the next, and the throw adds the last one:
  // `mix`, `stems`, `all`.
  for (std::size_t i = 0; i < N; ++i) expected += (i ? "`, `" : "`") + std::string(names[i]);
  throw Error("unknown variant `" + name + "`, expected one of " + expected + "`");
}

// The fallbacks repeat the defaults of LoudnessRule and must change together with them. A null
// target means no target, but a null tolerance or ceiling is an error.
LoudnessRule read_rule(const json& v) {
  Fields f(v, "LoudnessRule", {"target", "tolerance", "ceiling", "normalize"});
  LoudnessRule rule;
  rule.target = f.optional_number("target");
  rule.tolerance = f.number("tolerance", 1.0);
  rule.ceiling = f.number("ceiling", -1.0);
  rule.normalize = f.boolean("normalize", false);
  return rule;
}

Item read_item(const json& v) {
  // This order has to match the keys written by spec_json, so that the array form and the object
  // form describe the same record.
  Fields f(v, "Item", {"label", "appliesTo", "format", "sampleRate", "bits", "kbps", "channels", "loudness"});
  Item item;
  item.label = f.text("label", true);
  // Absence keeps the default of Mix; a null is refused by read_enum.
  if (const json* a = f.get("appliesTo"))
    item.applies_to = AppliesTo(read_enum(*a, kAppliesNames, "appliesTo"));
  item.format = DeliveryFormat(read_enum(*f.get("format", true), kFormatNames, "format"));
  // The range was already checked against UINT32_MAX, so the narrowing cast can't lose anything.
  auto u32 = [&](std::string_view name) -> std::optional<uint32_t> {
    auto n = f.optional_unsigned(name, UINT32_MAX, "u32");
    return n ? std::optional<uint32_t>(uint32_t(*n)) : std::nullopt;
  };
  item.sample_rate = u32("sampleRate");
  item.bits = u32("bits");
  item.kbps = u32("kbps");
  item.channels = f.optional_unsigned("channels", UINT64_MAX, "u64");
  // An empty object is still a rule, with no target, tolerance 1 and ceiling -1. Null or absence
  // means the item has no rule at all.
  if (const json* l = f.get("loudness"); l && !l->is_null()) item.loudness = read_rule(*l);
  return item;
}

// The 32-bit optionals convert to this parameter type, so one helper serves the rate, the bits,
// the bitrate and the channels.
ojson optional_number_json(const std::optional<uint64_t>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

ojson finite_or_null(double v) {
  return std::isfinite(v) ? ojson(v) : ojson(nullptr);
}

std::string file_stamp() {
  // Nineteen characters end at the seconds, dropping any fraction and the zone. Colons are then
  // replaced because Windows does not allow them in file names, giving 2025-03-14T09-30-00.
  std::string stamp = rfc3339_now().substr(0, 19);  // 2025-03-14T09:30:00
  for (char& c : stamp) {
    if (c == ':') c = '-';
  }
  return stamp;
}

// The user's file as text; none when there is none. Errors when it exists but can't be read.
std::optional<std::string> read_specs_file(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  // A missing file is the normal state before the first save and gives no text. Other status
  // errors, such as a denied folder, must throw, or a change would take the list for empty and
  // write over it.
  if (ec || status.type() == fs::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory) throw Error(ec.message());
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) throw Error("not a file");
  // When the size can't be read, file_size returns the largest possible value, so that case is
  // refused here too.
  if (fs::file_size(path, ec) > kMaxSpecsFile) throw Error("too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(std::system_category().message(errno));
  std::ostringstream text;
  // An empty file gives empty text, not none. Empty text is not valid JSON, so such a file counts
  // as unreadable further on.
  text << in.rdbuf();
  if (in.bad()) throw Error("read failed");
  return text.str();
}

// One bad spec rejects the whole list. Skipping it instead would drop it from the file at the next
// save.
std::vector<Spec> parse_specs(std::string_view text) {
  json value = parse_json_refusing_duplicates(text);
  if (!value.is_array()) throw Error("not a list of specs");
  std::vector<Spec> specs;
  for (const json& v : value) specs.push_back(read_spec(v));
  return specs;
}

// The user's specs for a change: an unreadable file is moved aside under a stamped name and
// the change refused with that name, so the next save starts afresh and nothing is lost.
std::vector<Spec> user_specs_for_change(const fs::path& data_dir) {
  fs::path path = user_specs_path(data_dir);
  std::optional<std::string> text;
  // Covers reading and parsing alike, so a file that opens but holds a bad spec is also moved
  // aside.
  try {
    text = read_specs_file(path);
    if (!text) return {};
    return parse_specs(*text);
  } catch (const std::exception&) {
    fs::path aside = data_dir / ("deliver-specs (unreadable " + file_stamp() + ").json");
    // A second failure within the same second finds the stamped name taken, so a number is added,
    // starting at 2. The rename refuses to replace, which protects copies set aside earlier.
    for (int k = 2; k < 1000; ++k) {
      try {
        rename_noreplace(path, aside);
        break;
      } catch (const std::system_error& e) {
        // If the move fails for another reason, the file stays where it was and the change is
        // refused with that cause.
        if (e.code() != std::errc::file_exists) throw Error("Your delivery specs file can't be read", e);
        aside = data_dir / ("deliver-specs (unreadable " + file_stamp() + " " + std::to_string(k) + ").json");
      }
    }
    // The change is refused even though the move worked, so the user learns the new name. On the
    // next try the file is missing, and the list starts empty.
    throw Error("Your delivery specs file couldn't be read, so it was kept as \"" +
                aside.filename().string() + "\" and a new one will be started; try again");
  }
}

}  // namespace

std::string default_naming() {
  return "{n} {title} ({item})";
}
std::string default_stem_naming() {
  return "{n} {title} - {stem} ({item})";
}

std::string_view applies_to_name(AppliesTo value) {
  return kAppliesNames[std::size_t(value)];
}
std::string_view format_name(DeliveryFormat value) {
  return kFormatNames[std::size_t(value)];
}

// Takes `builtin` as given in the input; save_user_spec clears it before storing. Missing
// templates get the defaults, but a template given as an empty string stays empty.
Spec read_spec(const json& v) {
  Fields f(v, "Spec", {"id", "name", "description", "items", "naming", "stemNaming", "zip", "builtin"});
  Spec spec;
  spec.id = f.text("id", true);
  spec.name = f.text("name", true);
  spec.description = f.text("description", false);
  const json* items = f.get("items", true);
  // Iterating a JSON object would walk its values, so without this check an object of items would
  // pass as a list.
  if (!items->is_array()) wrong_type(*items, "a sequence", "items");
  for (const json& item : *items) spec.items.push_back(read_item(item));
  spec.naming = f.text("naming", false, default_naming());
  spec.stem_naming = f.text("stemNaming", false, default_stem_naming());
  spec.zip = f.boolean("zip", false);
  spec.builtin = f.boolean("builtin", false);
  return spec;
}

// The ordered JSON type keeps keys in the order they are inserted here, so the order of these
// assignments is the order in the file.
ojson spec_json(const Spec& spec) {
  ojson items = ojson::array();
  for (const Item& item : spec.items) {
    ojson i;
    i["label"] = item.label;
    i["appliesTo"] = applies_to_name(item.applies_to);
    i["format"] = format_name(item.format);
    i["sampleRate"] = optional_number_json(item.sample_rate);
    i["bits"] = optional_number_json(item.bits);
    i["kbps"] = optional_number_json(item.kbps);
    i["channels"] = optional_number_json(item.channels);
    if (item.loudness) {
      ojson rule;
      rule["target"] = item.loudness->target ? finite_or_null(*item.loudness->target) : ojson(nullptr);
      rule["tolerance"] = finite_or_null(item.loudness->tolerance);
      rule["ceiling"] = finite_or_null(item.loudness->ceiling);
      rule["normalize"] = item.loudness->normalize;
      i["loudness"] = rule;
    } else {
      i["loudness"] = nullptr;
    }
    items.push_back(std::move(i));
  }
  ojson out;
  out["id"] = spec.id;
  out["name"] = spec.name;
  out["description"] = spec.description;
  out["items"] = std::move(items);
  out["naming"] = spec.naming;
  out["stemNaming"] = spec.stem_naming;
  out["zip"] = spec.zip;
  out["builtin"] = spec.builtin;
  return out;
}

// By default the JSON library lets a repeated key through without complaint, so one of the two
// values would be lost unnoticed. Library exceptions become Error, giving callers the same type
// for syntax errors and repeated keys.
json parse_json_refusing_duplicates(std::string_view text) {
  auto refuse = [](const DuplicateKey& twice) { throw Error("duplicate field `" + twice.key + "`"); };
  try {
    return parse_json_watching_duplicates(text, refuse);
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
}

Spec build_builtin_spec(std::string id, std::string name, std::string description, std::vector<Item> items,
                        bool zip) {
  Spec spec;
  spec.id = std::move(id);
  spec.name = std::move(name);
  spec.description = std::move(description);
  spec.items = std::move(items);
  spec.naming = default_naming();
  spec.stem_naming = default_stem_naming();
  spec.zip = zip;
  spec.builtin = true;
  return spec;
}

std::vector<Spec> builtin_delivery_specs() {
  // Leaves channels unset, so the built-in items keep the channel count of their source.
  auto item = [](std::string label, AppliesTo applies, DeliveryFormat format, uint32_t rate,
                 std::optional<uint32_t> bits, std::optional<uint32_t> kbps,
                 std::optional<LoudnessRule> rule) {
    Item i;
    i.label = std::move(label);
    i.applies_to = applies;
    i.format = format;
    i.sample_rate = rate;
    i.bits = bits;
    i.kbps = kbps;
    i.loudness = rule;
    return i;
  };
  auto rule = [](std::optional<double> target, double tolerance, double ceiling, bool normalize) {
    return LoudnessRule{target, tolerance, ceiling, normalize};
  };
  using A = AppliesTo;
  using F = DeliveryFormat;
  std::vector<Spec> specs;
  // The empty target with normalize off leaves just the ceiling as a requirement. Descriptions
  // repeat figures from the rules as plain text, so an edit to one needs the same edit to the
  // other.
  specs.push_back(build_builtin_spec(
      "streaming", "Streaming release",
      "24-bit WAV for the distributor and a 320 kbps MP3, checked for a \u22121 dBTP ceiling. Loudness is "
      "reported, not changed: services normalize playback themselves.",
      {item("WAV 24-bit", A::Mix, F::Wav, 44100, 24, {}, rule({}, 1.0, -1.0, false)),
       item("MP3 320", A::Mix, F::Mp3, 44100, {}, 320, rule({}, 1.0, -1.0, false))},
      false));
  specs.push_back(build_builtin_spec(
      "cd", "CD master",
      "44.1 kHz 16-bit WAV with dither, checked against a \u22120.3 dBTP ceiling, ready for DDP.",
      {item("CD 16-bit", A::Mix, F::Wav, 44100, 16, {}, rule({}, 1.0, -0.3, false))}, false));
  specs.push_back(build_builtin_spec(
      "hires", "Hi-res master", "96 kHz 24-bit WAV for hi-res stores and archives.",
      {item("Hi-res 96k", A::Mix, F::Wav, 96000, 24, {}, rule({}, 1.0, -1.0, false))}, false));
  // The empty last argument means no loudness rule at all, unlike the streaming items, which have
  // a rule without a target.
  specs.push_back(build_builtin_spec("review", "Client review",
                                     "MP3 320 of each mix for listening and notes.",
                                     {item("Review", A::Mix, F::Mp3, 44100, {}, 320, {})}, true));
  specs.push_back(build_builtin_spec(
      "stems", "Stems", "Every stem as 48 kHz 24-bit WAV, zipped with the mix.",
      {item("Stem", A::Stems, F::Wav, 48000, 24, {}, {}), item("Mix", A::Mix, F::Wav, 48000, 24, {}, {})},
      true));
  // Here the rule has a target and normalize is on, so gain is applied toward -23 with a tolerance
  // of 0.5. A::All covers both mixes and stems.
  specs.push_back(build_builtin_spec(
      "ebu-r128", "Broadcast (EBU R128)",
      "48 kHz 24-bit WAV normalized to \u221223 LUFS (\u00b10.5), true peak at most \u22121 dBTP.",
      {item("R128", A::All, F::Wav, 48000, 24, {}, rule(-23.0, 0.5, -1.0, true))}, false));
  specs.push_back(build_builtin_spec(
      "atsc", "US broadcast (ATSC A/85)",
      "48 kHz 24-bit WAV normalized to \u221224 LKFS (\u00b12), true peak at most \u22122 dBTP.",
      {item("A85", A::All, F::Wav, 48000, 24, {}, rule(-24.0, 2.0, -2.0, true))}, false));
  specs.push_back(build_builtin_spec(
      "podcast", "Podcast",
      "Stereo MP3 at 128 kbps normalized to \u221216 LUFS (\u00b11), \u22121 dBTP, plus a WAV master.",
      {item("Podcast MP3", A::Mix, F::Mp3, 44100, {}, 128, rule(-16.0, 1.0, -1.0, true)),
       item("Master WAV", A::Mix, F::Wav, 48000, 24, {}, rule(-16.0, 1.0, -1.0, true))},
      false));
  return specs;
}

fs::path user_specs_path(const fs::path& data_dir) {
  return data_dir / "deliver-specs.json";
}

// Leaves the file as it is whatever happens, so merely listing specs does not move a damaged file.
std::vector<Spec> load_user_specs(const fs::path& data_dir) {
  try {
    auto text = read_specs_file(user_specs_path(data_dir));
    return text ? parse_specs(*text) : std::vector<Spec>{};
  } catch (const std::exception&) {
    // A damaged file shows as no user specs; the next change moves it aside and says so.
    return {};
  }
}

std::vector<Spec> all_delivery_specs(const fs::path& data_dir) {
  std::vector<Spec> specs = builtin_delivery_specs();
  // The loop variable is a non-const reference into a temporary list that lives until the loop
  // ends, so each spec can be moved out instead of copied.
  for (Spec& s : load_user_specs(data_dir)) specs.push_back(std::move(s));
  return specs;
}

std::string user_specs_text(const std::vector<Spec>& specs) {
  ojson list = ojson::array();
  for (const Spec& s : specs) list.push_back(spec_json(s));
  // The replace handler writes a substitution character for invalid UTF-8; the default handler
  // would throw, and one bad name would block saving the whole list.
  return list.dump(2, ' ', false, ojson::error_handler_t::replace);
}

void write_user_specs(const fs::path& data_dir, const std::vector<Spec>& specs) {
  try {
    write_file_atomically(user_specs_path(data_dir), user_specs_text(specs));
  } catch (const std::system_error& e) {
    throw Error(e.code().message());
  }
}

Spec save_user_spec(const fs::path& data_dir, Spec spec) {
  // The trimmed name is used for this test alone; the name is stored as typed. Both tests come
  // before the file is read, so a refused spec has no effect on disk.
  if (trim(spec.name).empty()) throw Error("Give the spec a name");
  if (spec.items.empty()) throw Error("Add at least one file to make");
  std::vector<Spec> specs = user_specs_for_change(data_dir);
  bool builtin_id = false;
  for (const Spec& b : builtin_delivery_specs()) builtin_id = builtin_id || b.id == spec.id;
  // Saving an edited built-in spec therefore makes a user copy under a new id, leaving the
  // built-in one as it was.
  if (spec.id.empty() || spec.builtin || builtin_id) {
    std::string uuid = uuid_v4();
    std::string hex;
    // A UUID has 36 characters, 4 of them dashes, so the new id is "custom-" followed by 32 hex
    // digits.
    for (char c : uuid) {
      if (c != '-') hex += c;
    }
    spec.id = "custom-" + hex;
  }
  // If the flag stayed set, each later save of the same spec would get another id and add a copy
  // instead of replacing it.
  spec.builtin = false;
  bool replaced = false;
  for (Spec& s : specs) {
    if (s.id == spec.id) {
      s = spec;
      replaced = true;
      break;
    }
  }
  // An unlisted id that is not built in is kept and its spec goes to the end, so a spec deleted in
  // the meantime comes back under its old id.
  if (!replaced) specs.push_back(spec);
  write_user_specs(data_dir, specs);
  // The caller needs the stored form, as the id and the flag may differ from what it passed in.
  return spec;
}

void delete_user_spec(const fs::path& data_dir, std::string_view id) {
  std::vector<Spec> specs = user_specs_for_change(data_dir);
  // With nothing erased, the file is not rewritten and the rest of the branch just picks the
  // message. The user's list has no such id at this point, so a match among all specs points to a
  // built-in one.
  if (std::erase_if(specs, [&](const Spec& s) { return s.id == id; }) == 0) {
    for (const Spec& s : all_delivery_specs(data_dir)) {
      if (s.id == id) throw Error("That spec is built in and can't be deleted");
    }
    throw Error("That spec no longer exists");
  }
  write_user_specs(data_dir, specs);
}

}  // namespace vellora
