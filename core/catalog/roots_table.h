#pragma once
// The roots table: the folders the user registered. Operations take the caller's connection, open none and
// take no lock; database and column errors come back unchanged.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

struct RootRow {
  int64_t id = 0;
  std::string path;
  std::string kind;
  bool operator==(const RootRow&) const = default;
};

// Registers `path` with `kind`; a folder already registered keeps its row and id and takes the
// new kind. The table refuses a kind other than "library" or "index".
RootRow insert_root(Connection& db, std::string_view path, std::string_view kind);
// Every root, ordered by kind ("index" before "library"), then by path in byte order.
std::vector<RootRow> list_root_rows(Connection& db);
// The one JSON form of a root, {"id", "path", "kind"}, for every command that answers with
// roots; bytes of the path that are not valid UTF-8 become U+FFFD.
nlohmann::ordered_json to_json(const RootRow& row);

// The filing state of one inbox file.

}  // namespace vellora
