#pragma once
// The list of recorded changes the front end shows.

#include <vector>

#include "core/base/sqlite.h"
#include "core/catalog/journal_table.h"

namespace vellora {

// The `limit` most recent journal batches, newest first by creation time.
std::vector<JournalEntry> list_journal(Connection& db, int64_t limit = 30);

}  // namespace vellora
