/*
 * Turns a shortcut text into modifier bits, a platform key name and an accelerator string by
 * looking each "+"-separated part up in fixed tables. parse_shortcut does the reading; the
 * accelerator and validity functions call it and keep part of its result, so the three agree on
 * what a shortcut is. The remaining class stands in where there is no desktop session and refuses
 * each registration. Nothing here keeps state between calls.
 */
#include "platform/global_shortcut.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace vellora {
namespace {

// Folds only A to Z, whatever the locale, so the bytes of non-ASCII text pass through unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Modifier names the front end writes, with their platform modifier and bit.
struct ModifierName {
  std::string_view name;
  // Already in angle brackets, so parse_shortcut can simply join these texts in front of the key
  // name.
  std::string_view platform;
  // Aliases share one bit, which is how a repeat under another name is noticed.
  unsigned bit;
};
constexpr std::array<ModifierName, 13> kModifiers{{
    {"Control", "<Control>", Shortcut::control},
    {"Ctrl", "<Control>", Shortcut::control},
    {"CommandOrControl", "<Control>", Shortcut::control},
    {"CmdOrCtrl", "<Control>", Shortcut::control},
    {"Alt", "<Alt>", Shortcut::alt},
    {"Option", "<Alt>", Shortcut::alt},
    {"AltGr", "<Mod5>", Shortcut::alt_gr},
    {"Shift", "<Shift>", Shortcut::shift},
    {"Super", "<Super>", Shortcut::super},
    {"Meta", "<Super>", Shortcut::super},
    {"Command", "<Super>", Shortcut::super},
    {"Cmd", "<Super>", Shortcut::super},
    {"Win", "<Super>", Shortcut::super},
}};

// Key names other than single letters and digits, with their platform key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 54> kKeys{{
    {"Space", "space"},
    {"Enter", "Return"},
    {"Return", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Esc", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Plus", "plus"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {"\\", "backslash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"`", "grave"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"=", "equal"},
    {"-", "minus"},
    {"PrintScreen", "Print"},
    {"Pause", "Pause"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
}};

// Tries the names that follow a pattern first and the table last. Letters come out in lower case,
// so "A", "a" and "KeyA" all give "a". Other single characters, such as ",", fall through to the
// table.
std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return std::string(1, ascii_lower(c));
    if (c >= '0' && c <= '9') return std::string(1, c);
  }
  if (key.size() == 6 && same_name(key.substr(0, 5), "Digit") && key[5] >= '0' && key[5] <= '9') {
    return std::string(1, key[5]);
  }
  // "Numpad5" gives "KP_5"; longer names such as "NumpadAdd" don't fit this length and are found
  // in the table.
  if (key.size() == 7 && same_name(key.substr(0, 6), "Numpad") && key[6] >= '0' && key[6] <= '9') {
    return "KP_" + std::string(1, key[6]);
  }
  if (key.size() == 4 && same_name(key.substr(0, 3), "Key")) {
    char c = ascii_lower(key[3]);
    if (c >= 'a' && c <= 'z') return std::string(1, c);
  }
  // No table name has this shape, so refusing here hides none. "F12" is read as 1, then 1 * 10 + 2
  // = 12.
  if ((key.size() == 2 || key.size() == 3) && (key[0] == 'F' || key[0] == 'f')) {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Appending rather than "F" + ... avoids a false -Wrestrict warning of GCC 12.
    if (n >= 1 && n <= 24 && key[1] != '0') return std::string("F").append(std::to_string(n));
    // Reached by "F0", "F25" and, because of the leading zero, "F05".
    return std::nullopt;
  }
  for (const auto& [name, platform] : kKeys) {
    if (same_name(key, name)) return std::string(platform);
  }
  return std::nullopt;
}

}  // namespace

// "Control+Alt+Space" sets bits 1 and 2, so modifiers is 3, key is "space" and the accelerator is
// "<Control><Alt>space". A key without modifiers is accepted too: "F5" gives modifiers 0.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut out;
  std::string modifiers;
  std::optional<std::string> key;
  size_t start = 0;
  // Running the loop at start == size gives empty text and a trailing "+", as in "Control+", an
  // empty part, which is refused below.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // A "+" right after another "+" (or at the end) is the plus key itself.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // "Control++" has become the part "+" by now, but "Control++A" yields an empty part and ends
    // here.
    if (part.empty()) return std::nullopt;
    if (key) return std::nullopt;  // the key comes last, once
    bool is_modifier = false;
    for (const auto& modifier : kModifiers) {
      if (same_name(part, modifier.name)) {
        // Compares bits, not names, so "Ctrl+Control+A" is refused as a repeat.
        if ((out.modifiers & modifier.bit) != 0) return std::nullopt;
        out.modifiers |= modifier.bit;
        // Keeps the order of the text: "Alt+Control+A" and "Control+Alt+A" have equal bits but
        // different accelerators.
        modifiers += modifier.platform;
        is_modifier = true;
        break;
      }
    }
    if (!is_modifier) {
      key = part == "+" ? std::optional<std::string>("plus") : key_name(part);
      if (!key) return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Text made up of modifiers alone, such as "Control", gets this far without a key.
  if (!key) return std::nullopt;
  out.key = *key;
  out.accelerator = modifiers + *key;
  return out;
}

std::optional<std::string> shortcut_accelerator(std::string_view text) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::nullopt;
  return shortcut->accelerator;
}

bool is_valid_shortcut(std::string_view text) {
  return shortcut_accelerator(text).has_value();
}

namespace {

class SessionlessShortcuts : public GlobalShortcuts {
 public:
  void register_shortcut(std::string_view text) override {
    // Malformed text is reported as such first, so the missing session is blamed only for texts
    // that parse.
    if (!is_valid_shortcut(text)) throw std::runtime_error(std::string(text) + " is not a shortcut");
    throw std::runtime_error("global shortcuts need a desktop session");
  }
  void unregister_all() override {}
  std::vector<std::string> registered() const override { return {}; }
  bool available() const override { return false; }
};

}  // namespace

// Takes no handler, since no registration succeeds and none could be called.
std::unique_ptr<GlobalShortcuts> make_sessionless_shortcuts() {
  return std::make_unique<SessionlessShortcuts>();
}

}  // namespace vellora
