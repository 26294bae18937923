#pragma once
// Finding a project's bounces: the mixes and stems in the folders where rendered audio lands,
// each assigned to one of the project's units, newest first.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"
#include "core/records/project_meta.h"

namespace vellora {

// One audio file found for a unit.
struct FoundBounce {
  std::string path;
  std::string name;
  int64_t modified = 0;
  bool stem = false;
  std::optional<std::string> stem_label;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> channels;
  std::optional<uint32_t> bits;
  std::optional<double> seconds;
};

// A unit with the files assigned to it.
struct UnitBounces {
  Unit unit;
  std::vector<FoundBounce> found;
};

// The answer of a search. A project without units answers one unit named after the project.
struct BounceReport {
  std::vector<UnitBounces> units;
  std::filesystem::path deliverables_dir;
  std::filesystem::path bounces_dir;
  // Audio files found in the searched folders that match no unit.
  uint32_t unmatched = 0;
};

// A name split into lower-cased words: runs of letters and digits, also split between a lower-
// and an upper-case letter and between letters and digits.
std::vector<std::string> split_name_words(std::string_view text);
// The words without the filler words ("mix", "stem", "final" …) and single letters.
std::vector<std::string> bounce_name_tokens(std::string_view text);

// The first folder directly in the project whose lower-cased name contains "bounce", else
// "Bounces" in it (not created).
std::filesystem::path bounce_folder(const std::filesystem::path& project);

// A stem's label: the file's words that don't name the unit, a format or a number, each with its
// first letter raised; the name before its extension when none is left.
std::string stem_label(const std::vector<std::string>& file_words, const std::string& file_name,
                       const Unit& unit);

// Searches the project's folders; an unknown project fails with "Project not found".
BounceReport find_bounces(Connection& db, std::string_view project_id);
// Searches a project given its folder and record.
BounceReport find_bounces_in(const std::filesystem::path& project, const ProjectMeta& meta);

nlohmann::ordered_json to_json(const BounceReport& report);

}  // namespace vellora
