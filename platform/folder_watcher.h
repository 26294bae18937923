#pragma once
// Folder events: a watcher that reports the paths that change below the folders
// it watches, delivered through a channel that a reading thread waits on.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellora {

// One delivery of the watcher: the paths that changed, or an error text.
struct WatchEvent {
  // Paths that changed (files and folders alike; what changed is not told).
  std::vector<std::filesystem::path> paths;
  // Set instead of paths when the watcher reports a problem.
  std::string error;
  // True when the system dropped events: anything below the watched folders may
  // have changed unseen, so `paths` holds the watched folders themselves.
  bool overflow = false;
};

// An unbounded queue of watcher events between the watcher and one reader.
class WatchChannel {
 public:
  // What `wait_until` found.
  enum class Wait { Event, Timeout, Closed };

  void push(WatchEvent event);
  // No further events; the reader sees Closed once the queue is drained.
  void close();
  // Waits until an event is queued, the channel is closed or `deadline` passes.
  Wait wait_until(std::chrono::steady_clock::time_point deadline, WatchEvent& out);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WatchEvent> queue_;
  bool closed_ = false;
};

// Tells which folders below a watched folder are left out, with everything inside them.
using FolderFilter = std::function<bool(const std::filesystem::path& folder)>;

// Watches folders recursively; every change below them goes into the channel.
// Dropping the watcher stops its events and closes the channel.
class FolderWatcher {
 public:
  // Starts watching nothing yet; throws std::system_error when the system's
  // folder-event facility cannot be had.
  explicit FolderWatcher(std::shared_ptr<WatchChannel> channel);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches `folder` (links followed) and every folder below it, including
  // folders that appear later. Throws std::system_error when `folder` itself
  // cannot be watched; folders below it that cannot be watched are reported
  // through the channel as an error.
  void watch(const std::filesystem::path& folder);
  // The same, leaving out the folders below it that `skip` names (then and later). Only
  // folders are looked at; the walk runs outside the lock the event reader takes, so events
  // keep flowing while a large tree is added.
  void watch(const std::filesystem::path& folder, FolderFilter skip);

  // Stops watching `folder` and the folders below it that no other watched folder covers.
  void unwatch(const std::filesystem::path& folder);

  // True while `folder` was given to `watch` and its own watch still stands (a folder that
  // was deleted, or a drive that went away, loses it).
  bool watching(const std::filesystem::path& folder) const;

  // Number of folders watched right now (for tests and diagnostics).
  size_t watched_folders() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellora
