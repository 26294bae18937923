#include "app/dispatch/command_table.h"

#include <array>
#include <cstring>

#include "app/dispatch/command_bodies.h"
#include "app/dispatch/command_rows.h"

// The rows come from contract/commands.json (generated into the build tree); each command's
// body comes from command_bodies.cpp.

namespace vellora {
namespace {

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = [] {
    std::vector<CommandSpec> out = command_rows();
    for (const CommandBodyEntry& entry : command_bodies()) {
      for (CommandSpec& row : out) {
        if (row.name == entry.name) row.body = entry.body;
      }
    }
    std::erase_if(out, [](const CommandSpec& row) { return row.body == nullptr; });
    return out;
  }();
  return rows;
}

constexpr size_t kLongestName = 40;

// Row indexes grouped by name length, so a lookup compares only names of the right length.
struct LengthIndex {
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;
  LengthIndex() {
    for (const auto& row : table()) by_length.at(row.name.size()).push_back(&row);
  }
};

const LengthIndex& length_index() {
  static const LengthIndex index;
  return index;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return table();
}

const CommandSpec* find_command(std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  for (const CommandSpec* row : length_index().by_length[name.size()]) {
    if (std::memcmp(row->name.data(), name.data(), name.size()) == 0) return row;
  }
  return nullptr;
}

}  // namespace vellora
