#pragma once
// Audacity 3 projects (".aup3"): an SQLite database whose `project` table holds the
// project document in Audacity's compact binary form of XML. The reader decodes that
// document and summarises its rate, tracks, effects and labels.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/parse/summary.h"

namespace vellora {

// An attribute value of the project document: a number or a text.
using AudacityValue = std::variant<double, std::string>;

// One element of the decoded document, with its attributes.
struct AudacityElement {
  std::string name;
  std::unordered_map<std::string, AudacityValue> attributes;
};

// Decodes the binary document (the name table followed by the document) into its
// elements, in start-tag order. Throws "project document ends early" or "unknown
// field type N in the project document".
std::vector<AudacityElement> decode_audacity_document(std::string_view bytes);

// The finished summary of a decoded document's bytes.
ParsedSession parse_audacity_document(std::string_view bytes);

// Opens the project read-only and summarises its document (finished). Fails with
// "opening " + path, with kDamagedAudacityProject for a file with no project in it, or with a
// message saying Audacity may hold it open.
ParsedSession parse_audacity_project(const std::filesystem::path& path);

inline constexpr const char* kDamagedAudacityProject =
    "This Audacity project is damaged: it holds no project Audacity could open";

// Whether `path` is there but holds no readable project: not an SQLite database, a damaged one,
// or one without the project's document (what Audacity leaves when it stops in the middle of
// saving a new file). False for a file Audacity holds locked, or one that isn't there.
bool audacity_project_damaged(const std::filesystem::path& path);

}  // namespace vellora
