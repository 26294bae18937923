#include "app/dispatch/args.h"

#include <limits>

#include "core/base/json_duplicates.h"
#include "core/base/json_out.h"
#include "core/base/text.h"

namespace vellora {
namespace {

using nlohmann::json;

std::string expected_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "a string";
    case ArgKind::Integer:
      return "i64";
    case ArgKind::Unsigned:
      return "u32";
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::Texts:
    case ArgKind::Records:
    case ArgKind::Items:
      return "a sequence";
    case ArgKind::TextObject:
    case ArgKind::Record:
      return "a map";
    case ArgKind::Choice:
      return "a string";
  }
  return "a value";
}

std::string variants_text(const ArgSpec& spec) {
  std::string text;
  size_t i = 0, n = spec.choices.size();
  for (auto c : spec.choices) {
    if (i > 0) text += (i + 1 == n) ? (n == 2 ? " or " : ", or ") : ", ";
    text += "`";
    text += c;
    text += "`";
    ++i;
  }
  return text;
}

std::string unknown_variant_text(const std::string& value, const ArgSpec& spec) {
  return "unknown variant `" + value + "`, expected " + variants_text(spec);
}

// Every text argument ends up as a path, a key, a name or stored text; a NUL byte in it
// would cut the text short wherever it reaches the operating system or a C library, so the
// call would act on another path than the one checked.
constexpr const char* kNulText = "text holds a NUL character";

bool holds_nul(const json& v) {
  return v.is_string() && v.get_ref<const std::string&>().find('\0') != std::string::npos;
}

// The fault of `v` for `spec`, or an empty text when it fits.
std::string check(const ArgSpec& spec, const json& v) {
  auto mismatch = [&] { return mismatch_text(v, expected_text(spec.kind)); };
  switch (spec.kind) {
    case ArgKind::Text:
      if (holds_nul(v)) return kNulText;
      return v.is_string() ? "" : mismatch();
    case ArgKind::Integer:
      // The reader keeps non-negative integers unsigned and negative ones signed.
      if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return "";
        return "invalid value: integer `" + v.dump() + "`, expected i64";
      }
      return v.is_number_integer() ? "" : mismatch();
    case ArgKind::Unsigned:
      if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) return "";
      if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected u32";
      return mismatch();
    case ArgKind::Boolean:
      return v.is_boolean() ? "" : mismatch();
    case ArgKind::Texts:
      if (!v.is_array()) return mismatch();
      for (const auto& item : v) {
        if (!item.is_string()) return mismatch_text(item, "a string");
        if (holds_nul(item)) return kNulText;
      }
      return "";
    case ArgKind::TextObject:
      if (!v.is_object()) return mismatch();
      for (const auto& [name, item] : v.items()) {
        if (!item.is_string()) return mismatch_text(item, "a string");
        if (holds_nul(item) || name.find('\0') != std::string::npos) return kNulText;
      }
      return "";
    case ArgKind::Choice:
      if (!v.is_string()) return mismatch();
      for (auto c : spec.choices) {
        if (v.get_ref<const std::string&>() == c) return "";
      }
      return unknown_variant_text(v.get<std::string>(), spec);
    case ArgKind::Record:
      return v.is_object() ? "" : mismatch();
    case ArgKind::Records:
      if (!v.is_array()) return mismatch();
      for (const auto& item : v) {
        if (!item.is_object()) return mismatch_text(item, "a map");
      }
      return "";
    case ArgKind::Items:
      return v.is_array() ? "" : mismatch();
  }
  return "";
}

// Where the first byte sequence that isn't UTF-8 starts; npos when there is none.
size_t first_non_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    char32_t cp = 0, least = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return i;
    }
    if (i + extra >= s.size()) return i;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += extra + 1;
  }
  return std::string_view::npos;
}

// Where the byte at `at` lies in an object body: the top-level member whose key or value holds
// it, and the field inside that member, written as the caller wrote it ("input.name",
// "items[2].path"; the member itself when it lies in the member's own text). None when it lies
// outside every member.
struct FieldAt {
  std::string member;
  std::string field;
};
std::optional<FieldAt> field_at(std::string_view body, size_t at) {
  // One open object or array on the way to `at`.
  struct Frame {
    bool object;
    bool expect_key;
    std::optional<std::string> key;
    size_t index = 0;
  };
  std::vector<Frame> open;
  bool in_string = false, escaped = false, reading_key = false;
  std::string text;
  for (size_t i = 0; i < at && i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        if (reading_key) open.back().key = text;
        continue;
      }
      if (reading_key) text += c;
      continue;
    }
    if (c == '"') {
      in_string = true;
      reading_key = !open.empty() && open.back().object && open.back().expect_key;
      text.clear();
    } else if (c == '{' || c == '[') {
      open.push_back({c == '{', c == '{', std::nullopt, 0});
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
    } else if (c == ':' && !open.empty() && open.back().object) {
      open.back().expect_key = false;
    } else if (c == ',' && !open.empty()) {
      if (open.back().object) {
        open.back().expect_key = true;
        open.back().key.reset();
      } else {
        ++open.back().index;
      }
    }
  }
  // Bytes inside a key belong to the member or field that key opens: the whole key names it.
  if (in_string && reading_key) {
    for (size_t i = at; i < body.size() && (escaped || body[i] != '"'); ++i) {
      escaped = !escaped && body[i] == '\\';
      text += body[i];
    }
    open.back().key = text;
  }
  if (open.empty() || !open.front().object || !open.front().key) return std::nullopt;
  // Keys with escapes are read back the way the JSON reader reads them.
  auto decoded = [](const std::string& key) {
    std::string readable = to_valid_utf8(key);
    if (readable.find('\\') == std::string::npos) return readable;
    json value = json::parse("\"" + readable + "\"", nullptr, false);
    return value.is_string() ? value.get<std::string>() : readable;
  };
  FieldAt out;
  out.member = decoded(*open.front().key);
  out.field = out.member;
  for (size_t k = 1; k < open.size(); ++k) {
    if (!open[k].object) {
      out.field += "[" + std::to_string(open[k].index) + "]";
    } else if (open[k].key) {
      out.field += "." + decoded(*open[k].key);
    } else {
      break;
    }
  }
  return out;
}

// Parses `body`, noting the first field given twice inside each top-level member's objects.
// A key given twice at the top level keeps its last value, as the JSON reader does.
json parse_noting_duplicates(std::string_view body, PayloadFaults& faults) {
  auto note = [&](const DuplicateKey& twice) {
    if (twice.depth > 1) faults.duplicate_fields.try_emplace(twice.member, twice.key);
  };
  return parse_json_watching_duplicates(body, note, false);
}

// Where reading `body` as JSON fails and why, for a value no reader takes inside an otherwise
// well-formed object: the SAX pass reports the position of the token at fault.
struct ReadFault {
  size_t at = 0;
  std::string reason;
};
std::optional<ReadFault> value_fault(std::string_view body) {
  struct Handler : nlohmann::json_sax<json> {
    std::optional<ReadFault> fault;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& e) override {
      // Only faults of one value are named; a body whose structure is broken stays unreadable
      // as a whole.
      if (e.id == 406) {
        fault = ReadFault{position, "the number " + token + " is out of range"};
      } else if (std::string_view(e.what()).find("surrogate") != std::string_view::npos) {
        fault = ReadFault{position, "the text holds an escape that isn't a character"};
      }
      return false;
    }
  } handler;
  json::sax_parse(body, &handler, nlohmann::detail::input_format_t::json, true);
  return handler.fault;
}

}  // namespace

Body read_body(std::string_view body) {
  Body out;
  if (body.empty()) {
    out.payload = json::object();
    return out;
  }
  json value = parse_noting_duplicates(body, out.faults);
  if (!value.is_discarded()) {
    out.payload = std::move(value);
    return out;
  }
  out.faults = {};
  size_t bad = first_non_utf8(body);
  if (bad == std::string_view::npos) {
    auto fault = value_fault(body);
    if (!fault || fault->at == 0) return out;
    auto where = field_at(body, fault->at - 1);
    if (!where) return out;
    out.faults.unreadable_field = std::move(where->field);
    out.faults.unreadable_reason = std::move(fault->reason);
    return out;
  }
  auto where = field_at(body, bad);
  if (!where) return out;
  json cleaned = parse_noting_duplicates(to_valid_utf8(body), out.faults);
  if (cleaned.is_discarded() || !cleaned.is_object()) {
    out.faults = {};
    return out;
  }
  out.payload = std::move(cleaned);
  out.faults.not_utf8 = std::move(where->member);
  out.faults.not_utf8_field = std::move(where->field);
  return out;
}

std::optional<nlohmann::json> payload_from_body(std::string_view body) {
  return read_body(body).payload;
}

std::string mismatch_text(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + unexpected_json_text(value) + ", expected " + std::string(expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view description) {
  std::string text = "invalid args `";
  text.append(key);
  text += "` for command `";
  text.append(command);
  text += "`: ";
  text.append(description);
  return text;
}

Args::Args(std::string_view command, const nlohmann::json* payload, const std::vector<ArgSpec>& specs,
           const PayloadFaults& faults)
    : command_(command) {
  if (faults.unreadable_field) throw invalid(*faults.unreadable_field, faults.unreadable_reason);
  // Bytes that aren't UTF-8 in a member the command doesn't read still make the body
  // unreadable as a whole: the member that holds them is named.
  if (faults.not_utf8) {
    bool declared = false;
    for (const auto& spec : specs) declared = declared || spec.key == *faults.not_utf8;
    if (!declared)
      throw invalid(faults.not_utf8_field.value_or(*faults.not_utf8), "the text isn't valid UTF-8");
  }
  // A command without arguments still refuses a call whose arguments don't read as JSON, as
  // every other command does.
  if (payload == nullptr && specs.empty()) {
    throw ArgError("invalid args for command `" + command_ + "`: command " + command_ +
                   " expected its arguments as JSON but the IPC call used a bytes payload");
  }
  for (const auto& spec : specs) {
    std::string key(spec.key);
    if (payload == nullptr) {
      throw invalid(key, "command " + command_ + " expected a value for key " + key +
                             " but the IPC call used a bytes payload");
    }
    if (faults.not_utf8 && *faults.not_utf8 == key) {
      throw invalid(faults.not_utf8_field.value_or(key), "the text isn't valid UTF-8");
    }
    const json* v = nullptr;
    if (payload->is_object()) {
      auto it = payload->find(key);
      if (it != payload->end()) v = &*it;
    }
    if (v == nullptr || v->is_null()) {
      if (spec.optional) continue;
      if (v == nullptr) throw invalid(key, "command " + command_ + " missing required key " + key);
    }
    std::string fault = check(spec, *v);
    if (!fault.empty()) throw invalid(key, fault);
    if (spec.kind == ArgKind::Record || spec.kind == ArgKind::Records) {
      if (auto twice = faults.duplicate_fields.find(key); twice != faults.duplicate_fields.end())
        throw invalid(key, "duplicate field `" + twice->second + "`");
    }
    values_.emplace(std::move(key), *v);
  }
}

ArgError Args::invalid(std::string_view key, std::string_view description) const {
  return ArgError(invalid_args_text(command_, key, description));
}

bool Args::has(std::string_view key) const {
  return values_.find(key) != values_.end();
}

namespace {

// Why `text` is not a whole path; empty when it is one.
std::string path_fault(std::string_view text) {
  if (text.empty()) return "the path is empty";
  if (text.front() != '/') return "not a full path: give the whole path, starting with /";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return "a path can't hold control characters";
  }
  size_t start = 1;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view step = text.substr(start, end - start);
    if (step == "." || step == "..") return "a path can't hold \".\" or \"..\" steps";
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string Args::choice(std::string_view key, const std::vector<std::string_view>& choices) const {
  std::string v = text(key);
  for (auto c : choices) {
    if (v == c) return v;
  }
  ArgSpec spec{key, ArgKind::Choice, false, choices};
  throw invalid(key, unknown_variant_text(v, spec));
}

std::string Args::full_path(std::string_view key) const {
  std::string v = text(key);
  if (std::string fault = path_fault(v); !fault.empty()) throw invalid(key, fault);
  return v;
}

std::vector<std::string> Args::full_paths(std::string_view key) const {
  std::vector<std::string> all = texts(key);
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::string fault = path_fault(all[i]); !fault.empty())
      throw invalid(std::string(key) + "[" + std::to_string(i) + "]", fault);
  }
  return all;
}

const nlohmann::json& Args::value(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    throw std::logic_error("command " + command_ + " has no argument " + std::string(key));
  }
  return it->second;
}

std::string Args::text(std::string_view key) const {
  return value(key).get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}

int64_t Args::integer(std::string_view key) const {
  return value(key).get<int64_t>();
}

uint32_t Args::unsigned_integer(std::string_view key) const {
  return static_cast<uint32_t>(value(key).get<uint64_t>());
}

std::optional<uint32_t> Args::optional_unsigned(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return unsigned_integer(key);
}

bool Args::boolean(std::string_view key) const {
  return value(key).get<bool>();
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> Args::optional_texts(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return texts(key);
}

std::map<std::string, std::string> Args::text_object(std::string_view key) const {
  return value(key).get<std::map<std::string, std::string>>();
}

const nlohmann::json& Args::record(std::string_view key) const {
  return value(key);
}

}  // namespace vellora
