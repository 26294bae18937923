#include "core/organize/candidate.h"

#include <array>

#include "core/base/fsutil.h"
#include "core/base/siphash.h"
#include "core/base/text.h"

namespace vellora {

namespace {

constexpr std::array<std::string_view, 6> kActionNames = {"adopt", "move",  "extract",
                                                          "copy",  "leave", "ignore"};

}  // namespace

std::string_view action_name(OrganizeAction action) {
  return kActionNames[static_cast<size_t>(action)];
}

std::optional<OrganizeAction> action_from_name(std::string_view name) {
  for (size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == name) return static_cast<OrganizeAction>(i);
  }
  return std::nullopt;
}

void write_json(JsonWriter& w, const OrganizeCandidate& c) {
  w.begin_object();
  w.key("id");
  w.value(c.id);
  w.key("kind");
  w.value(c.kind);
  w.key("daw");
  w.value(c.daw);
  w.key("path");
  w.value(to_valid_utf8(c.path));
  w.key("name");
  w.value(to_valid_utf8(c.name));
  w.key("client");
  w.value(to_valid_utf8(c.client));
  w.key("sessions");
  w.begin_array();
  for (const auto& row : c.sessions) write_json(w, row);
  w.end_array();
  w.key("latest");
  w.value(c.latest);
  w.key("root");
  if (c.root) {
    w.value(to_valid_utf8(*c.root));
  } else {
    w.null();
  }
  w.key("rootKind");
  w.value(c.root_kind);
  w.key("actions");
  w.begin_array();
  for (auto action : c.actions) w.value(action_name(action));
  w.end_array();
  w.key("recommended");
  w.value(action_name(c.recommended));
  w.key("note");
  w.value(c.note);
  w.end_object();
}

std::string candidate_id(std::string_view key) {
  // One buffer per thread: a plan makes an id for each of its many candidates.
  thread_local std::string bytes;
  bytes.assign(key);
  bytes.push_back(static_cast<char>(0xff));
  uint64_t hash = siphash13_zero_keys(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kDigits[hash & 0xf];
    hash >>= 4;
  }
  return out;
}

std::string candidate_display_name(std::string_view text) {
  std::string base = split_version_suffix(text).base;
  while (!base.empty()) {
    char last = base.back();
    if (last == ' ' || last == '\t' || last == '(' || last == ')' || last == '-' || last == '_') {
      base.pop_back();
    } else {
      break;
    }
  }
  base = trim(base);
  return base.empty() ? std::string(text) : base;
}

}  // namespace vellora
