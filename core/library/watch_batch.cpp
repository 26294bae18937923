#include "core/library/watch_batch.h"

#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

bool is_noise_file_name(const fs::path& path) {
  fs::path name_path = path.filename();
  if (name_path.empty()) return false;
  std::string name = to_lower(path_text(name_path));
  if (name == ".ds_store") return true;
  for (std::string_view tail : {".tmp", ".rpp-bak", ".rpp-undo", ".reapeaks", ".vellora-partial"}) {
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

bool WatchBatch::add(const std::vector<fs::path>& paths, Clock::time_point now) {
  for (const auto& path : paths) {
    if (is_noise_file_name(path)) continue;
    pending_.insert(path);
    if (!batch_start_) batch_start_ = now;
  }
  if (batch_start_ && now - *batch_start_ >= timings_.batch_limit) return true;
  return now - last_pass_ >= timings_.max_pass_gap;
}

std::vector<fs::path> WatchBatch::take(Clock::time_point now) {
  last_pass_ = now;
  batch_start_.reset();
  std::vector<fs::path> out(pending_.begin(), pending_.end());
  pending_.clear();
  return out;
}

void WatchBatch::keep(std::vector<fs::path> paths) {
  for (auto& path : paths) pending_.insert(std::move(path));
}

}  // namespace vellora
