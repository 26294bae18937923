#pragma once
// The DAW table as the settings and sessions views see it: every DAW with how many
// of its sessions the catalogue holds and whether it is running now.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// Number of catalogued sessions per DAW key, as stored (unknown keys included).
std::map<std::string, uint32_t> session_counts_by_daw(Connection& db);

// The thirteen entries in table order: {"info", "running", "sessions"}. `running`
// holds the keys of the DAWs running now.
nlohmann::ordered_json daw_catalog_json(const std::map<std::string, uint32_t>& counts,
                                        const std::vector<std::string>& running);

}  // namespace vellora
