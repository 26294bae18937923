#pragma once
// What one organise run prepares once and every decision reads.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sqlite.h"
#include "core/records/project_templates.h"

namespace vellora {

// Media files by path key, each with the paths of the catalogued sessions that use it.
using MediaUserMap = std::map<std::string, std::vector<std::string>>;

// The run's snapshot: taken before the first decision and not refreshed during the run.
struct OrganizeApplyContext {
  // Paths of the sessions the DAWs have open right now.
  std::vector<std::string> open_sessions;
  // Keys of running DAWs whose open session can't be told.
  std::vector<std::string> unknown_daws;
  // Who uses which media file, over every catalogued session.
  MediaUserMap media_users;
  // The first root of kind "library", if any.
  std::optional<std::filesystem::path> library;
  // The run's own catalogue connection.
  Connection* db = nullptr;
  // Built-in templates first.
  std::vector<Template> templates;
};

}  // namespace vellora
