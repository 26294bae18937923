#pragma once
// The project list as each process keeps it: every project's card and what it shows of the
// project's sessions (how many, which DAWs, the newest save, the activity strip). Kept in memory
// per catalogue file and brought up to date from the catalogue's logs of changes, so a list
// reads the changes since the last one instead of every project and every session.

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// Days in a project card's activity strip.
inline constexpr int kActivityDays = 42;

// One project's session figures at one moment.
struct SessionFigures {
  uint32_t count = 0;
  // The newest `modified` of the project's sessions; none without sessions.
  std::optional<int64_t> last_modified;
  // Distinct DAW keys, byte order.
  std::vector<std::string> daws;
  // Saves per day over the last `kActivityDays` days, oldest first.
  std::array<uint32_t, kActivityDays> activity{};
  // The first instant (Unix seconds) at which the activity strip differs from this one, as
  // days pass; the largest value when it never will.
  int64_t same_until = INT64_MAX;
};

class FigureTable;

// The figures of every project as of one instant, valid while the callback that received it runs.
class ProjectFigures {
 public:
  ProjectFigures(const FigureTable& table, int64_t now) : table_(table), now_(now) {}
  // The figures of the project whose sessions carry `project_id`; zeros when none do.
  SessionFigures of(std::string_view project_id) const;
  // Changes whenever any project's sessions change.
  uint64_t version() const;
  // True when the sessions of `project_id` are as they were at `version`.
  bool unchanged_since(std::string_view project_id, uint64_t version) const;
  int64_t now() const { return now_; }

 private:
  const FigureTable& table_;
  int64_t now_;
};

// One project's card as the list writes it, kept beside the figures.
struct ListedCard {
  std::string path;
  // The record as a card writes it.
  std::string card;
  // The project id its sessions carry.
  std::string figures_id;
  // The client in lower case: the list's sort key.
  std::string client_key;
  uint32_t units_done = 0;
  uint32_t units_total = 0;

  // The card as last written with its figures, reused while no session changed and the
  // activity strip stays the same; kept under the list's lock like the rest.
  mutable std::string written;
  mutable uint64_t written_version = 0;
  mutable int64_t written_at = 0;
  mutable int64_t written_until = 0;
  mutable std::optional<int64_t> written_last_modified;
};

// The columns of a project row a `CardReader` reads, from column 1 on (column 0 is the row's number).
inline constexpr const char* kCardColumns =
    "path, id, card, client_key, units_done, units_total, CASE WHEN card IS NULL THEN meta_json END";
// A project row's card from the `kCardColumns` of the row `row` stands on; none for a row whose
// record doesn't read.
using CardReader = std::optional<ListedCard> (*)(const Statement& row);

// Every listed project's card by row number, which is the table's order.
using ListedCards = std::map<int64_t, ListedCard>;

// Hands `use` the figures of every project as of `now` (Unix seconds) and the card of every
// project, up to date with the catalogue as `db` sees it. Calls for one catalogue file take turns.
void with_project_list(Connection& db, int64_t now, CardReader read_card,
                       const std::function<void(const ProjectFigures&, const ListedCards&)>& use);

}  // namespace vellora
