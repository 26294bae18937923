#pragma once
// The substring index behind the session search: trigram indexes of session names and
// folders and of project records, which name every row a search of three or more
// characters can match (and some it can't; the search checks each row it is given).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

class Connection;

// Moves the rows written since the last call into the index, in short transactions of its own
// (or in the caller's), and rebuilds an index grown far past the rows it stands for. Cheap when
// nothing was written.
void refresh_search_index(Connection& db);

// Brings the index up to date as `refresh_search_index` does, but hands the work to the
// background refresher (a thread of its own with a connection of its own) when more rows wait
// than one short step takes, or while the refresher is busy with this catalogue: a large scan
// then ends without waiting for the tokenizer. The search checks waiting rows directly, so its
// results are the same meanwhile. Catalogues held only in memory are always refreshed at once.
void refresh_search_index_soon(Connection& db);

// Waits until the background refresher has nothing left to do; false when `timeout` passed first.
bool wait_for_search_index_refresher(std::chrono::milliseconds timeout);

// Asks the background refresher to stop after the step it is in and waits up to `timeout` for
// that; the rows it has not moved wait for the next refresh. For the end of the process.
void stop_search_index_refresher(std::chrono::milliseconds timeout);

// The index query that names every row holding `text` (ASCII case ignored, as LIKE does):
// its distinct trigrams joined by AND. None when `text` has fewer than three characters or
// holds a character the index can't be asked for.
std::optional<std::string> trigram_query(std::string_view text);

}  // namespace vellora
