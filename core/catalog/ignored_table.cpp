#include "core/catalog/ignored_table.h"

namespace vellora {

void delete_ignored(Connection& db, std::string_view path) {
  db.execute("DELETE FROM ignored WHERE path = ?1", path);
}

}  // namespace vellora
