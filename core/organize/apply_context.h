#pragma once
// What one organise run prepares once and every decision reads.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sqlite.h"
#include "core/media/media_index.h"
#include "core/records/project_templates.h"

namespace vellora {

// Media files by path key, each with the paths of the catalogued sessions that use it, sorted
// by key so the media inside one folder is one range.
using MediaUserMap = std::map<std::string, std::vector<std::string>>;

// The users of `usage` sorted by media key.
inline MediaUserMap sorted_media_users(const MediaUsers& usage) {
  MediaUserMap sorted;
  for (const auto& [key, users] : usage.users) {
    std::vector<std::string>& texts = sorted[key];
    texts.reserve(users.size());
    for (uint32_t at : users) texts.push_back(usage.sessions.at(at));
  }
  return sorted;
}

// The run's snapshot: taken before the first decision and not refreshed during the run.
struct OrganizeApplyContext {
  // Paths of the sessions the DAWs have open right now.
  std::vector<std::string> open_sessions;
  // Keys of running DAWs whose open session can't be told.
  std::vector<std::string> unknown_daws;
  // Who uses which media file, over every catalogued session, and the same users sorted.
  MediaUsers media_usage;
  MediaUserMap media_users;
  // The first root of kind "library", if any.
  std::optional<std::filesystem::path> library;
  // The run's own catalogue connection.
  Connection* db = nullptr;
  // Built-in templates first.
  std::vector<Template> templates;
};

}  // namespace vellora
