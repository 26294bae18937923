#include "core/daw/linux_processes.h"

#include <string>

namespace vellora {
namespace {

struct LinuxName {
  std::string_view name;  // lower case
  Daw daw;
  bool version_digits;  // the name may be followed by a version number ("ardour8")
};

// The program names of the DAWs that run natively on Linux.
constexpr LinuxName kLinuxNames[] = {
    {"reaper", Daw::reaper, false},         {"audacity", Daw::audacity, false},
    {"ardour", Daw::ardour, true},          {"ardourgui", Daw::ardour, false},
    {"ardour-gui", Daw::ardour, false},     {"mixbus", Daw::ardour, true},
    {"mixbus32c", Daw::ardour, true},       {"bitwig-studio", Daw::bitwig, false},
    {"bitwigstudio", Daw::bitwig, false},   {"resolve", Daw::resolve, false},
    {"studioone", Daw::studio_pro, false},  {"studio one", Daw::studio_pro, false},
    {"studio-one", Daw::studio_pro, false},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Daw> native(std::string_view raw) {
  std::string name = lower(raw);
  for (const auto& entry : kLinuxNames) {
    if (name == entry.name) return entry.daw;
    if (entry.version_digits && name.size() > entry.name.size() && name.starts_with(entry.name) &&
        all_digits(std::string_view(name).substr(entry.name.size()))) {
      return entry.daw;
    }
  }
  return std::nullopt;
}

bool is_windows_program(std::string_view name) {
  return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".exe";
}

}  // namespace

std::optional<Daw> daw_for_linux_process(std::string_view name, std::string_view program) {
  for (std::string_view candidate : {program, name}) {
    if (candidate.empty()) continue;
    // Windows programs under Wine carry the names the DAW table knows, ".exe" added.
    if (is_windows_program(candidate)) {
      if (auto daw = daw_for_process(candidate)) return daw;
      continue;
    }
    if (auto daw = native(candidate)) return daw;
  }
  return std::nullopt;
}

}  // namespace vellora
