#pragma once
// Where an incoming file probably belongs: a project, one of its units and a subfolder, worked
// out from the file's name alone against the catalogue's project records.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/projects.h"

namespace vellora {

// The suggestion for one file.
struct InboxSuggestion {
  std::string project_id;
  std::string project_name;
  std::string client;
  // Relative to the project folder, "/" between levels.
  std::string subfolder;
  // The folder of the matched unit.
  std::optional<std::string> unit;
  uint32_t score = 0;
  // The reasons, joined by ", ".
  std::string reason;

  bool operator==(const InboxSuggestion&) const = default;
};

nlohmann::ordered_json to_json(const InboxSuggestion& suggestion);

// The projects prepared once for many files: their words, initials, seasons, clients and
// units, with indexes from words to projects, so a file's name is split once and only the
// projects that can score with its words are looked at. Archived projects are left out of the
// suggestions. Keeps the rows.
class InboxMatcher {
 public:
  explicit InboxMatcher(std::vector<ProjectRow> projects);
  ~InboxMatcher();
  InboxMatcher(InboxMatcher&&) noexcept;
  InboxMatcher& operator=(InboxMatcher&&) noexcept;

  // The suggestion for the file, or none: no tokens in its name, no project scoring 3 or more,
  // or two projects sharing the best score. Touches the disk only for the winner's layout.
  std::optional<InboxSuggestion> suggest(const std::filesystem::path& file) const;
  // The same, scoring every project instead of those the indexes name.
  std::optional<InboxSuggestion> suggest_scoring_all(const std::filesystem::path& file) const;

  // The rows given, archived ones included, in their order.
  const std::vector<ProjectRow>& projects() const;

  struct Prepared;

 private:
  std::optional<InboxSuggestion> suggest(const std::filesystem::path& file, bool use_index) const;
  std::unique_ptr<Prepared> prepared_;
};

// The same for one file against a list of projects, scoring each of them.
std::optional<InboxSuggestion> suggest_inbox_target(const std::filesystem::path& file,
                                                    const std::vector<ProjectRow>& projects);

}  // namespace vellora
