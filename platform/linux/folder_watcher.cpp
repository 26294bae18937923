// Folder events on Linux through inotify: one watch per folder, folders that
// appear later are added as their events arrive, and a queue overflow makes the
// watcher re-add every folder and report the watched roots as changed.

#include "platform/folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace vellora {

namespace fs = std::filesystem;

void WatchChannel::push(WatchEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
  }
  ready_.notify_one();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

WatchChannel::Wait WatchChannel::wait_until(std::chrono::steady_clock::time_point deadline, WatchEvent& out) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::Event;
  }
  return closed_ ? Wait::Closed : Wait::Timeout;
}

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator adds an empty last component
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

class FolderWatcher::Impl {
 public:
  explicit Impl(std::shared_ptr<WatchChannel> channel) : channel_(std::move(channel)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category());
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
      int err = errno;
      ::close(fd_);
      throw std::system_error(err, std::generic_category());
    }
    reader_ = std::thread([this] { run(); });
  }

  ~Impl() {
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    reader_.join();
    ::close(fd_);
    ::close(wake_);
    channel_->close();
  }

  void watch(const fs::path& folder, FolderFilter skip) {
    {
      std::lock_guard lock(mutex_);
      int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
      if (wd < 0) throw std::system_error(errno, std::generic_category());
      folders_[wd] = folder.native();
      auto top = std::find_if(tops_.begin(), tops_.end(), [&](const Top& t) { return t.path == folder; });
      if (top == tops_.end()) top = tops_.insert(tops_.end(), Top{folder, {}, wd});
      top->skip = skip;
      top->wd = wd;
    }
    add_below(folder, skip);
  }

  void unwatch(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    std::erase_if(tops_, [&](const Top& t) { return t.path == folder; });
    for (auto it = folders_.begin(); it != folders_.end();) {
      bool covered = std::any_of(tops_.begin(), tops_.end(),
                                 [&](const Top& t) { return lies_inside(it->second, t.path); });
      if (lies_inside(it->second, folder) && !covered) {
        ::inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool watching(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    for (const auto& top : tops_) {
      if (top.path != folder) continue;
      auto found = folders_.find(top.wd);
      return found != folders_.end() && fs::path(found->second) == folder;
    }
    return false;
  }

  size_t watched() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
  }

 private:
  // A folder given to `watch`, with what it leaves out.
  struct Top {
    fs::path path;
    FolderFilter skip;
    int wd;
  };

  // Adds one folder below a top folder; links are never followed, so a link to a folder
  // cannot make the watcher loop or leave the tree. The caller holds the lock.
  bool add_one_locked(const fs::path& folder) {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_DONT_FOLLOW | IN_ONLYDIR);
    if (wd >= 0) {
      folders_[wd] = folder.native();
      return true;
    }
    if (errno == ENOSPC) report_limit();
    return false;
  }

  // Watches every folder below `top` (not `top` itself) that `skip` does not leave out.
  // Listings give each entry's kind, so files are passed over without a look of their own.
  void add_below(const fs::path& top, const FolderFilter& skip) {
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
      fs::path folder = std::move(pending.back());
      pending.pop_back();
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) continue;
      std::vector<fs::path> children;
      while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) continue;
        fs::path child = folder / name;
        if (skip && skip(child)) continue;
        children.push_back(std::move(child));
      }
      ::closedir(dir);
      // One short hold of the lock per listing, so the event reader never waits long.
      std::lock_guard lock(mutex_);
      for (auto& child : children) {
        if (!add_one_locked(child)) {
          if (limit_reached_) return;
          continue;
        }
        pending.push_back(std::move(child));
      }
    }
  }

  void report_limit() {
    if (limit_reached_) return;
    limit_reached_ = true;
    channel_->push(
        WatchEvent{{},
                   "the system's limit of folder watches is reached, so changes in some folders "
                   "will only be seen by a rescan (raise fs.inotify.max_user_watches to watch them all)",
                   false});
  }

  void forget_below(const fs::path& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (lies_inside(it->second, folder)) {
        ::inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The filter of the innermost top folder holding `path`. The caller holds the lock.
  FolderFilter filter_for(const fs::path& path) const {
    const Top* best = nullptr;
    for (const auto& top : tops_) {
      if (lies_inside(path, top.path) && (!best || lies_inside(top.path, best->path))) best = &top;
    }
    return best ? best->skip : FolderFilter{};
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        channel_->push(WatchEvent{{}, std::system_error(errno, std::generic_category()).what(), false});
        return;
      }
      if (stopping_) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) continue;
      WatchEvent event;
      // Folders that appeared: the walks below them run after the lock is let go.
      std::vector<std::pair<fs::path, FolderFilter>> walks;
      {
        std::lock_guard lock(mutex_);
        for (char* at = buffer; at < buffer + length;) {
          auto* e = reinterpret_cast<inotify_event*>(at);
          at += sizeof(inotify_event) + e->len;
          handle(*e, event, walks);
        }
      }
      for (const auto& [folder, skip] : walks) add_below(folder, skip);
      if (!event.paths.empty()) channel_->push(std::move(event));
    }
  }

  void handle(const inotify_event& e, WatchEvent& event,
              std::vector<std::pair<fs::path, FolderFilter>>& walks) {
    if (e.mask & IN_Q_OVERFLOW) {
      event.overflow = true;
      for (const auto& top : tops_) {
        int wd = ::inotify_add_watch(fd_, top.path.c_str(), kMask);
        if (wd >= 0) folders_[wd] = top.path.native();
        walks.emplace_back(top.path, top.skip);
        event.paths.push_back(top.path);
      }
      return;
    }
    auto found = folders_.find(e.wd);
    if (found == folders_.end()) return;
    if (e.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    fs::path path = e.len > 0 ? fs::path(found->second) / e.name : fs::path(found->second);
    if (e.mask & IN_ISDIR) {
      if (e.mask & IN_MOVED_FROM) forget_below(path);
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        FolderFilter skip = filter_for(path);
        if (!(skip && skip(path)) && add_one_locked(path)) walks.emplace_back(path, std::move(skip));
      }
    }
    event.paths.push_back(std::move(path));
  }

  std::shared_ptr<WatchChannel> channel_;
  int fd_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  // Each watch's folder as text: a library may have a hundred thousand folders, and a path
  // object keeps each of its components apart as well, several times the memory.
  std::unordered_map<int, std::string> folders_;
  std::vector<Top> tops_;
  bool limit_reached_ = false;
  std::thread reader_;
};

FolderWatcher::FolderWatcher(std::shared_ptr<WatchChannel> channel)
    : impl_(std::make_unique<Impl>(std::move(channel))) {}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::watch(const fs::path& folder) {
  impl_->watch(folder, {});
}

void FolderWatcher::watch(const fs::path& folder, FolderFilter skip) {
  impl_->watch(folder, std::move(skip));
}

void FolderWatcher::unwatch(const fs::path& folder) {
  impl_->unwatch(folder);
}

bool FolderWatcher::watching(const fs::path& folder) const {
  return impl_->watching(folder);
}

size_t FolderWatcher::watched_folders() const {
  return impl_->watched();
}

}  // namespace vellora
