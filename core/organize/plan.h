#pragma once
// The organise plan: what to propose for the catalogued sessions that belong to no project.
// It only reads the catalogue (roots, ignored entries, loose sessions) and a few file
// statuses; it changes nothing.

#include <optional>
#include <string>
#include <vector>

#include "core/base/sqlite.h"
#include "core/organize/candidate.h"

namespace vellora {

// The candidates for the loose sessions below `under` (whole components; every session when
// absent) of the DAWs in `daws` (every DAW when empty), newest first; a folder that looks like
// one project gives one candidate, a mixed folder one per song. Throws the catalogue's error.
std::vector<OrganizeCandidate> organize_plan(Connection& db, const std::optional<std::string>& under,
                                             const std::vector<std::string>& daws);

// How many catalogued sessions lie in a project and how many in none.
struct SessionCounts {
  uint32_t organized = 0;
  uint32_t loose = 0;
};

// Counts the catalogued sessions (the newest 100000) of the DAWs in `daws` (every DAW when
// empty) that lie below `under` by whole components (all when absent).
SessionCounts organize_counts(Connection& db, const std::optional<std::string>& under,
                              const std::vector<std::string>& daws);

}  // namespace vellora
