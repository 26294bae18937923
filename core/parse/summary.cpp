/*
 * Converts session summaries to JSON text and back, and gives readers shared helpers for media
 * paths and for the final sorting and counting. Writing goes through summary_to_json and then a
 * compact ASCII dump. Reading parses into a tree that refuses repeated keys, then copies it field
 * by field, with Unreadable thrown on a misfit and turned into an empty result. check_summary_json
 * reaches the same verdict from parser events alone, keeping a stack of open containers. The
 * record layout therefore stands in the writer, the reader and the checker's tables, and a changed
 * field must be changed in all three.
 */
#include "core/parse/summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "core/base/json_out.h"
#include "core/base/path_key.h"
#include "core/base/text.h"

namespace vellora {
namespace {

using Json = nlohmann::json;

// JSON has no infinity or NaN, so those become null just like an absent value. A plain double also
// fits the parameter, which is how marker positions pass through here.
nlohmann::ordered_json float_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// Builds a JSON value like the library's own DOM parser, but refuses an object that
// names one key twice (the library itself would silently keep the last one).
class StrictJsonBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  // Set just before the parse is stopped, so the root is then only partly built and must not be
  // used.
  bool duplicate_key = false;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(value); }
  bool binary(binary_t& value) override { return put(Json::binary(value)); }

  // The new object is put into its parent first and then filled in place through the stored
  // pointer, so nothing has to be attached when it ends.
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
    // An array has no keys, but it gets an empty set so that both stacks keep the same depth and
    // the enclosing object's set is on top again after the array ends.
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
  // The open containers, outermost first. The pointers stay valid because only the innermost
  // container receives values: a parent array can't grow, and so can't move its items, while one
  // of them is still open.
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  // The key whose value comes next. Nested objects may overwrite it, since the outer value has
  // already been placed under its own key by then.
  std::string key_;

  template <typename T>
  bool put(T&& value) {
    return put_ref(Json(std::forward<T>(value))) != nullptr;
  }
  // Places a value where the parse stands and returns its final address: as the root when nothing
  // is open, at the end of an open array, or under the latest key of an open object.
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

// Null means the key is absent; a key holding JSON null gives a pointer to that null. The pointer
// refers into the object and lives no longer than it.
const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (!value) throw Unreadable{};
  return *value;
}

// Whole numbers pass too, so a tempo stored as 120 reads as 120.0.
double as_f64(const Json& value) {
  if (!value.is_number()) throw Unreadable{};
  return value.get<double>();
}

// Accepts whole numbers from 0 to 4294967295. The next one, 4294967296, is refused, and so is
// 44100.0, because the parser stores it as a float.
uint32_t as_u32(const Json& value) {
  if (!value.is_number_integer()) throw Unreadable{};
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) throw Unreadable{};
    return static_cast<uint32_t>(n);
  }
  // The parser gives the signed type to numbers written with a minus sign, so "-0" passes as 0
  // while "-1" is refused.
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

// Checked before looping because the library also lets a loop run over an object's values or over
// a lone scalar, which would then pass for a list.
const Json& as_array(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  return value;
}

const Json& as_object(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  return value;
}

// An absent key and a null both mean no value, but a wrong type such as a string still throws.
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

// Mirrors SummaryChecker: a rule loosened or tightened here must change there as well, or the two
// verdicts differ. The stored missing count is taken as it is, not recounted from the media
// entries.
ParsedSession summary_from_json(const Json& root) {
  const Json& object = as_object(root);
  ParsedSession summary;
  summary.tempo = optional_f64(object, "tempo");
  summary.sample_rate = optional_u32(object, "sampleRate");
  summary.track_count = optional_u32(object, "trackCount");
  // The track names may be left out, which gives an empty list, but a null in their place is
  // refused because it isn't an array.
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

// Checks stored summary text against the strict reader's rules while the library's lexer walks
// it, building nothing: the same verdict as read_summary_json at a fraction of its cost. It also
// notes whether every object holds exactly its record's keys in the written order.
class SummaryChecker : public nlohmann::json_sax<Json> {
 public:
  // Starts true and is only ever cleared. It means something only if the whole parse succeeded.
  bool in_written_order = true;

  bool null() override { return value(Kind::null); }
  bool boolean(bool) override { return value(Kind::boolean); }
  // Sorts numbers by range, not only by type: -1 or 4294967296 becomes a plain number, good enough
  // for a tempo but refused as a sample rate.
  bool number_integer(number_integer_t n) override {
    return value(n >= 0 && n <= std::numeric_limits<uint32_t>::max() ? Kind::u32 : Kind::number);
  }
  bool number_unsigned(number_unsigned_t n) override {
    return value(n <= std::numeric_limits<uint32_t>::max() ? Kind::u32 : Kind::number);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::number); }
  bool string(string_t&) override { return value(Kind::string); }
  bool binary(binary_t&) override { return false; }

  // An object may stand only at the top, as a media or marker item, or anywhere below an unknown
  // key. Elsewhere, as under "tempo", it ends the parse.
  bool start_object(std::size_t) override {
    Slot slot = next_slot();
    if (slot != Slot::any && slot != Slot::top && slot != Slot::media_item && slot != Slot::marker_item)
      return false;
    frames_.push_back({slot, true});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    const std::vector<std::string_view>& keys = keys_of(frame.slot);
    auto known = std::find(keys.begin(), keys.end(), name);
    // An unknown key doesn't make the text unreadable, but it rules out the written form. Its name
    // is kept because a repeat must still be refused, and index -1 lets its value be anything.
    if (known == keys.end()) {
      in_written_order = false;
      if (std::find(frame.other_keys.begin(), frame.other_keys.end(), name) != frame.other_keys.end())
        return false;
      frame.other_keys.push_back(name);
      frame.key = -1;
      return true;
    }
    int index = static_cast<int>(known - keys.begin());
    if (frame.seen & (1u << index)) return false;
    // In written order, the number of known keys already seen equals the index of the next. After
    // tempo and sampleRate the count is 2, so trackCount (index 2) fits, while trackNames (index
    // 3) shows that a key was skipped or moved.
    if (index != std::popcount(frame.seen) || !frame.other_keys.empty()) in_written_order = false;
    frame.seen |= 1u << index;
    frame.key = index;
    return true;
  }
  bool end_object() override {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if ((frame.seen & required_of(frame.slot)) != required_of(frame.slot)) return false;
    // All bits set means that no key is missing: nine top-level keys give 511. A marker without
    // regionEnd has 0b11 instead of 0b111, so it stays readable but isn't in the written form.
    if (frame.seen != (1u << keys_of(frame.slot).size()) - 1) in_written_order = false;
    return true;
  }
  bool start_array(std::size_t) override {
    // The array's own slot decides what each item must be. The frame then stores the item slot,
    // since next_slot returns it unchanged for every item.
    Slot slot = next_slot();
    Slot items = slot == Slot::strings   ? Slot::string
                 : slot == Slot::media   ? Slot::media_item
                 : slot == Slot::markers ? Slot::marker_item
                 : slot == Slot::any     ? Slot::any
                                         : Slot::none;
    if (items == Slot::none) return false;
    frames_.push_back({items, false});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // What a value must be where it stands.
  enum class Slot {
    none,
    any,
    top,
    optional_number,
    optional_u32,
    u32,
    string,
    boolean,
    number,
    strings,
    media,
    media_item,
    markers,
    marker_item,
  };
  enum class Kind { null, boolean, u32, number, string };

  struct Frame {
    // In an array, the slot of every item; in an object, which record it is.
    Slot slot;
    // Tells next_slot how to use the slot: look up the latest key in a record, or take the slot
    // itself for an array item.
    bool object;
    // One bit for each known key met so far, numbered by its index in keys_of.
    uint32_t seen = 0;
    int key = -1;
    std::vector<std::string> other_keys = {};
  };

  // The order must match the one summary_to_json writes. The indices also number the bits in
  // required_of and the entries in slot_of, so a new key shifts all three.
  static const std::vector<std::string_view>& keys_of(Slot record) {
    static const std::vector<std::string_view> top = {"tempo",      "sampleRate", "trackCount",
                                                      "trackNames", "media",      "missingMedia",
                                                      "plugins",    "markers",    "timeUnit"};
    static const std::vector<std::string_view> media = {"path", "exists"};
    static const std::vector<std::string_view> marker = {"name", "position", "regionEnd"};
    static const std::vector<std::string_view> none = {};
    return record == Slot::top           ? top
           : record == Slot::media_item  ? media
           : record == Slot::marker_item ? marker
                                         : none;
  }
  // The keys that must be present, as bits of keys_of's indices.
  static uint32_t required_of(Slot record) {
    // Bits 4 to 8 are media, missingMedia, plugins, markers and timeUnit. The four low bits, tempo
    // to trackNames, may be absent.
    return record == Slot::top           ? 0b111110000u
           : record == Slot::media_item  ? 0b11u
           : record == Slot::marker_item ? 0b11u
                                         : 0u;
  }
  static Slot slot_of(Slot record, int key) {
    static const Slot top[] = {Slot::optional_number, Slot::optional_u32, Slot::optional_u32,
                               Slot::strings,         Slot::media,        Slot::u32,
                               Slot::strings,         Slot::markers,      Slot::string};
    static const Slot media[] = {Slot::string, Slot::boolean};
    static const Slot marker[] = {Slot::string, Slot::number, Slot::optional_number};
    // Also covers objects below an unknown key: their key list is empty, so each of their keys has
    // index -1 and the tables are never read for them.
    if (key < 0) return Slot::any;
    return record == Slot::top ? top[key] : record == Slot::media_item ? media[key] : marker[key];
  }

  // Must be called exactly once for each value, because the first call uses up the top slot.
  Slot next_slot() {
    if (frames_.empty()) {
      if (started_) return Slot::none;
      started_ = true;
      return Slot::top;
    }
    const Frame& frame = frames_.back();
    return frame.object ? slot_of(frame.slot, frame.key) : frame.slot;
  }

  // Checks a scalar against its slot. A u32 also serves where any number is allowed, and the
  // default refuses scalars where an array or a record must stand, such as a bare 5 as the whole
  // text.
  bool value(Kind kind) {
    switch (next_slot()) {
      case Slot::any:
        return true;
      case Slot::optional_number:
        return kind == Kind::null || kind == Kind::u32 || kind == Kind::number;
      case Slot::optional_u32:
        return kind == Kind::null || kind == Kind::u32;
      case Slot::u32:
        return kind == Kind::u32;
      case Slot::number:
        return kind == Kind::u32 || kind == Kind::number;
      case Slot::string:
        return kind == Kind::string;
      case Slot::boolean:
        return kind == Kind::boolean;
      default:
        return false;
    }
  }

  std::vector<Frame> frames_;
  bool started_ = false;
};

}  // namespace

// The last argument makes the parser refuse text after the value. Spacing isn't compared, so
// indented text can still count as written.
StoredSummaryForm check_summary_json(std::string_view text) {
  SummaryChecker checker;
  if (!Json::sax_parse(text, &checker, Json::input_format_t::json, true))
    return StoredSummaryForm::unreadable;
  if (!checker.in_written_order) return StoredSummaryForm::readable;
  // The written form escapes everything outside ASCII, so the text is safe inside a script.
  bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? StoredSummaryForm::as_written : StoredSummaryForm::readable;
}

bool media_path_exists(const std::filesystem::path& path) {
  // Looked up as it stands, a Windows drive path would be read from the current folder.
  if (is_foreign_absolute_path(path.native())) return false;
  // Any failure of stat counts as not there, including a folder that may not be searched.
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The ordered JSON type keeps keys as inserted, where the plain one would sort them. Empty
// optionals are written as null rather than left out, because the checker's written form needs
// every key.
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
  // Here -1 means no line breaks or indentation, true escapes everything outside ASCII, and the
  // replace handler puts U+FFFD for invalid UTF-8, where the default handler would throw.
  return summary_to_json(summary).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// Works in two steps: the parser settles syntax and repeated keys, then the copy settles required
// keys and types. Only Unreadable is caught, so other exceptions, such as running out of memory,
// reach the caller.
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
  // The lookup uses the path itself, not its cleaned text, so a file whose name isn't valid UTF-8
  // can still be found.
  return {path_text(path), media_path_exists(path)};
}

MediaRef media_ref_at(const std::filesystem::path& folder, std::string_view text) {
  if ((!text.empty() && text.front() == '/') || is_foreign_absolute_path(text)) {
    return media_ref_for(std::filesystem::path(text));
  }
  // Joining an empty path would add a trailing separator, turning "/songs" into "/songs/".
  if (text.empty()) return media_ref_for(folder);
  return media_ref_for(folder / std::filesystem::path(text));
}

ParsedSession finish_parsed_session(ParsedSession s) {
  // Sorting brings equal paths together, which std::unique needs. Being stable, it lets the entry
  // given first survive, along with its exists flag.
  std::stable_sort(s.media.begin(), s.media.end(),
                   [](const MediaRef& a, const MediaRef& b) { return a.path < b.path; });
  s.media.erase(std::unique(s.media.begin(), s.media.end(),
                            [](const MediaRef& a, const MediaRef& b) { return a.path == b.path; }),
                s.media.end());
  // Counted after duplicates are gone, replacing any earlier count: a missing "b.wav" listed twice
  // counts once.
  s.missing_media = static_cast<uint32_t>(
      std::count_if(s.media.begin(), s.media.end(), [](const MediaRef& m) { return !m.exists; }));

  // Sort by lower-case form, computed once per name.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(s.plugins.size());
  // The move is only a cast until the pair is built, so to_lower still sees the full name.
  for (std::string& name : s.plugins) keyed.emplace_back(to_lower(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  s.plugins.clear();
  for (auto& [key, name] : keyed) {
    // Compares names as written, not their lower-case forms, so "Comp" and "comp" both stay.
    if (s.plugins.empty() || s.plugins.back() != name) s.plugins.push_back(std::move(name));
  }
  return s;
}

std::filesystem::path session_folder(std::string_view session_path) {
  // Trailing separators name the same file or bundle folder: "Song.logicx/" lies in ".".
  while (session_path.size() > 1 && session_path.back() == '/') session_path.remove_suffix(1);
  // A path of slashes alone, such as "///", has shrunk to "/" by now.
  if (session_path.empty() || session_path == "/") return ".";
  return std::filesystem::path(session_path).parent_path();
}

}  // namespace vellora
