#pragma once
// The inbox list: the recent files of the inbox folders with their kind, audio header, filing
// suggestion and sample-rate warning.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/audio_header.h"
#include "core/base/sqlite.h"
#include "core/inbox/suggest.h"

namespace vellora {

// One listed inbox file.
struct InboxItem {
  std::string path;  // invalid UTF-8 replaced
  std::string name;
  uint64_t size = 0;
  int64_t modified = 0;  // Unix seconds
  std::string kind;
  std::optional<AudioInfo> audio;
  std::optional<InboxSuggestion> suggestion;
  std::optional<std::string> warning;
};

nlohmann::ordered_json to_json(const InboxItem& item);

// Files changed longer ago than this are not listed.
inline constexpr int64_t kInboxCutoffSeconds = 45 * 24 * 3600;

// Lists the files of the inbox folders and their direct subfolders (hidden entries, partial
// downloads, session files, files of no known kind, files older than the cut-off and files
// filed or ignored since their last change left out, and nothing in Vellora's data folder),
// suggested against the catalogue's
// projects and sorted with sort_inbox_items. Missing or unreadable folders give nothing;
// catalogue errors are thrown.
std::vector<InboxItem> list_inbox_items(Connection& db, const std::vector<std::filesystem::path>& folders,
                                        int64_t now);

// Items with a suggestion first, each group newest first; a stable sort.
void sort_inbox_items(std::vector<InboxItem>& items);

// "{file kHz} kHz file; the project is {project kHz} kHz" when the two rates differ.
std::optional<std::string> sample_rate_warning(uint32_t file_rate, std::optional<uint32_t> project_rate);

}  // namespace vellora
