/*
 * Maps project ids to folder paths in one JSON object on disk. Lookups and updates both parse the
 * file afresh, so nothing is cached between calls. An update changes one entry and writes the
 * whole object back, keeping the other entries.
 */
#include "core/connect/resolve/resolve_project_folders.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/base/fsutil.h"
#include "core/base/text.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Far more than any studio's Resolve projects; a larger file is not ours and is read as empty.
constexpr std::uintmax_t kMaxRecordBytes = 4u << 20;

fs::path record_file(const fs::path& data_dir) {
  return data_dir / "resolve-projects.json";
}

nlohmann::json read_record(const fs::path& data_dir) {
  std::error_code ec;
  const fs::path file = record_file(data_dir);
  // A missing file stops at the first test; a failed size query sets ec, so both read as empty.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxRecordBytes || ec) {
    return nlohmann::json::object();
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json record = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  // A failed parse gives a discarded value, which is not an object either.
  return record.is_object() ? record : nlohmann::json::object();
}

}  // namespace

std::optional<fs::path> recorded_resolve_folder(const fs::path& data_dir, std::string_view project_id) {
  if (project_id.empty()) return std::nullopt;
  const nlohmann::json record = read_record(data_dir);
  auto found = record.find(std::string(project_id));
  // get<std::string>() would throw on another JSON type.
  if (found == record.end() || !found->is_string()) return std::nullopt;
  fs::path folder(found->get<std::string>());
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

void record_resolve_folder(const fs::path& data_dir, std::string_view project_id, const fs::path& folder) {
  if (project_id.empty()) return;
  nlohmann::json record = read_record(data_dir);
  record[std::string(project_id)] = path_text(folder);
  // With replace, bytes that aren't UTF-8 become U+FFFD; the default handler would throw.
  write_file_atomically(record_file(data_dir),
                        record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vellora
