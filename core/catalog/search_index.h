#pragma once
// The substring index behind the session search: trigram indexes of session names and
// folders and of project records, which name every row a search of three or more
// characters can match (and some it can't; the search checks each row it is given).

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

class Connection;

// Moves the rows written since the last call into the index, in short transactions of its own
// (or in the caller's), and rebuilds an index grown far past the rows it stands for. Cheap when
// nothing was written.
void refresh_search_index(Connection& db);

// The index query that names every row holding `text` (ASCII case ignored, as LIKE does):
// its distinct trigrams joined by AND. None when `text` has fewer than three characters or
// holds a character the index can't be asked for.
std::optional<std::string> trigram_query(std::string_view text);

}  // namespace vellora
