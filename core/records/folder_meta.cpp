#include "core/records/folder_meta.h"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/records/finder_tags.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Largest record read; real records are a few kilobytes.
constexpr uintmax_t kMaxRecordBytes = 16u << 20;

std::string read_record_text(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) throw Error(ec.message());
  if (size > kMaxRecordBytes) throw Error("the file is too large for a project record");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot open the file");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw Error("cannot read the file");
  std::string text = buffer.str();
  if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
  return text;
}

ProjectMeta read_unlocked(const fs::path& folder) {
  fs::path file = project_json_path(folder);
  std::string text = with_context("reading " + path_text(file), [&] { return read_record_text(file); });
  return with_context("parsing " + path_text(file), [&] { return parse_project_meta(text); });
}

void write_unlocked(const fs::path& folder, const ProjectMeta& meta) {
  std::error_code ec;
  fs::create_directories(folder / kMetaFolderName, ec);
  if (ec) throw Error(ec.message());
  write_file_atomically(project_json_path(folder), project_meta_pretty(meta));
  apply_finder_metadata(folder, meta);
}

bool is_regular_file_followed(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

}  // namespace

fs::path project_json_path(const fs::path& folder) {
  return folder / kMetaFolderName / kProjectFileName;
}

fs::path notes_json_path(const fs::path& folder) {
  return folder / kMetaFolderName / kNotesFileName;
}

std::unique_lock<std::mutex> lock_meta_file(const fs::path& file) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* mutex;
  {
    std::lock_guard guard(registry_lock);
    auto& slot = registry[file.lexically_normal().native()];
    if (!slot) slot = std::make_unique<std::mutex>();
    mutex = slot.get();
  }
  return std::unique_lock(*mutex);
}

ProjectMeta read_project_meta(const fs::path& folder) {
  return read_unlocked(folder);
}

void write_project_meta(const fs::path& folder, const ProjectMeta& meta) {
  auto lock = lock_meta_file(project_json_path(folder));
  write_unlocked(folder, meta);
}

ProjectMeta update_project_meta(const fs::path& folder, const std::function<void(ProjectMeta&)>& change) {
  auto lock = lock_meta_file(project_json_path(folder));
  ProjectMeta meta = read_unlocked(folder);
  change(meta);
  write_unlocked(folder, meta);
  return meta;
}

std::optional<fs::path> find_project_root(const fs::path& path) {
  fs::path candidate = path;
  while (true) {
    if (is_regular_file_followed(project_json_path(candidate))) return candidate;
    if (!candidate.has_relative_path()) return std::nullopt;
    fs::path parent = candidate.parent_path();
    if (parent == candidate || parent.empty()) return std::nullopt;
    candidate = std::move(parent);
  }
}

std::optional<std::pair<fs::path, ProjectMeta>> find_owning_project(const fs::path& path) {
  auto root = find_project_root(path);
  if (!root) return std::nullopt;
  try {
    return std::make_pair(*root, read_project_meta(*root));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> path_components_as_text(const fs::path& path) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || (text == "." && !first)) {
      first = false;
      continue;
    }
    first = false;
    out.push_back(path_text(part));
  }
  return out;
}

}  // namespace vellora
