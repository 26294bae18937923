#pragma once
// The scans running right now, by root, so that removing a root can stop the scans over its
// folder and wait for them before deleting its rows: a scan that went on afterwards would
// write rows that belong to no root, for good.

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace vellora {

// One running scan, registered for as long as the object lives.
class RunningScan {
 public:
  explicit RunningScan(std::filesystem::path root);
  ~RunningScan();
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;

  // True once the scan's folder was removed from the library: the scan should stop.
  bool cancelled() const { return cancelled_->load(); }

 private:
  std::filesystem::path root_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Stops the scans whose folder lies inside `folder` but inside none of `kept` (roots that stay)
// and waits until they have ended; scans of such folders that start later stop at once, until
// allow_scans_under is called for a folder there.
void stop_scans_under(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& kept);

// Lets scans run again in and around `folder` (a root added again).
void allow_scans_under(const std::filesystem::path& folder);

}  // namespace vellora
