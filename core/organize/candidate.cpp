#include "core/organize/candidate.h"

#include <array>

#include "core/base/fsutil.h"
#include "core/base/text.h"

namespace vellora {

namespace {

constexpr std::array<std::string_view, 6> kActionNames = {"adopt", "move",  "extract",
                                                          "copy",  "leave", "ignore"};

uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 with both keys zero (the key words XORed into the constants vanish).
uint64_t siphash13(std::string_view bytes) {
  SipState s;
  size_t full = bytes.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + k]);
    s.compress(m);
  }
  uint64_t last = static_cast<uint64_t>(bytes.size() & 0xff) << 56;
  for (size_t k = 0; full + k < bytes.size(); ++k) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[full + k])) << (8 * k);
  }
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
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
  w.end_object();
}

std::string candidate_id(std::string_view key) {
  std::string bytes(key);
  bytes.push_back(static_cast<char>(0xff));
  uint64_t hash = siphash13(bytes);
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
