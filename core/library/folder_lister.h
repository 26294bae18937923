#pragma once
// Folder listings for the scan's walk, read ahead of it by a few threads: listing a folder
// and reading the status of its session files are most of a walk's time, and they need
// nothing the walk decides, so they can run while the walk writes rows.

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vellora {

// What a listed name is; links are neither files nor folders.
enum class EntryKind { file, folder, link, other };

// One name of a folder listing.
struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  // For a file whose name a DAW saves sessions under: that DAW's key.
  std::optional<std::string_view> daw;
  // The session file's status, when it could be read.
  std::optional<struct stat> status;
};

// A folder's names in name order, with how far the reading got.
struct Listing {
  bool opened = false;    // false: the folder could not be opened
  bool complete = false;  // false: the folder could not be read to its end
  std::vector<ListedEntry> entries;
};

// The DAW whose sessions end in the extension of `name`, looked up once per extension: most
// files of a library are media sharing a handful of extensions.
class SessionExtensions {
 public:
  std::optional<std::string_view> daw_of(std::string_view name);

 private:
  std::unordered_map<std::string, std::optional<std::string_view>> by_extension_;
};

// Reads `folder` now: its names sorted, each kind from the listing (or from a look that follows
// no link when the listing does not say), and the status of each session file.
Listing list_folder(const std::filesystem::path& folder, SessionExtensions& extensions);

// Listings read ahead of a depth-first walk: started at a root, workers list the folders below
// it nearest the walk's next steps first, at most a few hundred ahead of it.
class FolderLister {
 public:
  // `enters` tells whether the walk goes into a folder (called on the workers); folders deeper
  // than `max_depth` below the root are never listed ahead. With no threads, nothing is read ahead.
  FolderLister(unsigned threads, int max_depth, std::function<bool(const std::filesystem::path&)> enters);
  ~FolderLister();
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  // Starts reading ahead from `root`.
  void start(const std::filesystem::path& root);

  // The listing of `folder`, `level` below the root: the one read ahead (waiting while a worker
  // reads it), else read now.
  Listing take(const std::filesystem::path& folder, int level);

 private:
  enum class State { queued, reading, read };
  struct Slot {
    State state = State::queued;
    Listing listing;
  };
  struct Item {
    std::filesystem::path folder;
    int level = 0;
  };

  void work();
  // Queues the folders below `folder` that the walk enters, the first of them on top; the number
  // queued.
  size_t queue_children(const std::filesystem::path& folder, int level, const Listing& listing,
                        const std::vector<bool>& entered);
  // Wakes as many idle workers as there are new folders to read. Called without the lock.
  void wake_workers(size_t queued);
  std::vector<bool> entered_children(const std::filesystem::path& folder, int level, const Listing& listing);

  int max_depth_;
  std::function<bool(const std::filesystem::path&)> enters_;
  SessionExtensions own_extensions_;  // for the folders the walk reads itself
  std::mutex mutex_;
  // Each side is woken only for what it waits on: a wake-up that finds nothing to do costs a
  // context switch, and a walk of a large library would otherwise make hundreds of thousands.
  std::condition_variable work_ready_;     // workers: folders queued, or room to read ahead
  std::condition_variable listing_ready_;  // the walk: the folder it waits for was read
  std::string walk_waits_for_;             // that folder; empty when the walk does not wait
  std::vector<Item> stack_;
  std::unordered_map<std::string, Slot> slots_;
  size_t read_ahead_ = 0;  // listings read and not yet taken
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vellora
