#include "core/library/running_scans.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/base/path_key.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

struct Entry {
  fs::path root;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// A removed root's folder, with the roots inside it that stay.
struct Removed {
  fs::path folder;
  std::vector<fs::path> kept;

  bool covers(const fs::path& path) const {
    if (!lies_inside(path, folder)) return false;
    return std::none_of(kept.begin(), kept.end(), [&](const fs::path& k) { return lies_inside(path, k); });
  }
};

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<Entry> running;
  std::vector<Removed> removed;
};

Registry& registry() {
  // Never destroyed: detached scan threads may still use it while the process ends.
  static auto* r = new Registry();
  return *r;
}

}  // namespace

RunningScan::RunningScan(fs::path root)
    : root_(normalize_path_lexically(root)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& gone : r.removed) {
    if (gone.covers(root_)) cancelled_->store(true);
  }
  r.running.push_back({root_, cancelled_});
}

RunningScan::~RunningScan() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.running, [&](const Entry& e) { return e.cancelled == cancelled_; });
  r.ended.notify_all();
}

void stop_scans_under(const fs::path& folder, const std::vector<fs::path>& kept) {
  Removed gone{normalize_path_lexically(folder), {}};
  for (const auto& k : kept) gone.kept.push_back(normalize_path_lexically(k));
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (const auto& e : r.running) {
    if (gone.covers(e.root)) e.cancelled->store(true);
  }
  r.removed.push_back(gone);
  r.ended.wait(lock, [&] {
    return std::none_of(r.running.begin(), r.running.end(),
                        [&](const Entry& e) { return gone.covers(e.root); });
  });
}

void allow_scans_under(const fs::path& folder) {
  fs::path path = normalize_path_lexically(folder);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.removed, [&](const Removed& gone) {
    return lies_inside(path, gone.folder) || lies_inside(gone.folder, path);
  });
}

}  // namespace vellora
