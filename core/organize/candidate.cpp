#include "core/organize/candidate.h"

#include <array>

#include "core/base/fsutil.h"
#include "core/base/siphash.h"
#include "core/base/text.h"
#include "core/daw/daw.h"

namespace vellora {

namespace {

constexpr std::array<std::string_view, 6> kActionNames = {"adopt", "move",  "extract",
                                                          "copy",  "leave", "ignore"};

// Whether `words` is a DAW's name as people tag folders with it: its key ("pro-tools" or "pro
// tools"), its display name, or one of the names a display name joins with " / " ("Mixbus").
bool names_a_daw(std::string_view words) {
  std::string text = trim(words);
  auto same = [&](std::string_view name) { return ascii_equal_ignoring_case(text, name); };
  for (const auto& daw : all_daws()) {
    std::string spaced(daw.key);
    for (char& c : spaced) c = c == '-' ? ' ' : c;
    if (same(daw.key) || same(spaced) || same(daw.name)) return true;
    std::string_view rest = daw.name;
    for (size_t slash; (slash = rest.find(" / ")) != std::string_view::npos; rest.remove_prefix(slash + 3)) {
      if (same(rest.substr(0, slash))) return true;
    }
    if (rest != daw.name && same(rest)) return true;
  }
  return false;
}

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
  w.key("damaged");
  w.value(c.damaged);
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
  // A trailing group in brackets goes whole or stays whole, so no name is left with half a pair:
  // "(Ardour)" only says which DAW made the folder, "(Remix)" is part of the name.
  while (!base.empty()) {
    char last = base.back();
    if (last == ' ' || last == '\t' || last == '(' || last == '-' || last == '_') {
      base.pop_back();
      continue;
    }
    if (last != ')') break;
    size_t open = std::string::npos;
    int depth = 0;
    for (size_t i = base.size(); i-- > 0;) {
      if (base[i] == ')') ++depth;
      if (base[i] == '(' && --depth == 0) {
        open = i;
        break;
      }
    }
    if (open == std::string::npos) {
      base.pop_back();
    } else if (names_a_daw(std::string_view(base).substr(open + 1, base.size() - open - 2))) {
      base.erase(open);
    } else {
      break;
    }
  }
  base = trim(base);
  return base.empty() ? std::string(text) : base;
}

}  // namespace vellora
