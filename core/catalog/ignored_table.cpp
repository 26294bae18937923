#include "core/catalog/ignored_table.h"

namespace vellora {

void delete_ignored(Connection& db, std::string_view path) {
  db.execute("DELETE FROM ignored WHERE path = ?1", path);
}

std::vector<std::string> list_ignored(Connection& db) {
  auto select = db.prepare("SELECT path FROM ignored ORDER BY path");
  std::vector<std::string> paths;
  while (select.step()) paths.push_back(select.column_text(0));
  return paths;
}

}  // namespace vellora
