// Folder events on Linux through inotify: one watch per folder, folders that
// appear later are added as their events arrive, and a queue overflow makes the
// watcher re-add every folder and report the watched roots as changed.

#include "platform/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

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

  void watch(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd < 0) throw std::system_error(errno, std::generic_category());
    folders_[wd] = folder;
    roots_.push_back(folder);
    add_below(folder);
  }

  size_t watched() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
  }

 private:
  // Adds one folder below a root; links are never followed, so a link to a
  // folder cannot make the watcher loop or leave the tree.
  bool add_one(const fs::path& folder) {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_DONT_FOLLOW);
    if (wd >= 0) {
      folders_[wd] = folder;
      return true;
    }
    if (errno == ENOSPC) report_limit();
    return false;
  }

  // Watches every folder below `top` (not `top` itself).
  void add_below(const fs::path& top) {
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind_error;
      if (it->is_symlink(kind_error) || !it->is_directory(kind_error)) continue;
      if (!add_one(it->path()) && limit_reached_) return;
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

  void resync_after_overflow(std::vector<fs::path>& changed) {
    limit_reached_ = false;
    for (const auto& root : roots_) {
      int wd = ::inotify_add_watch(fd_, root.c_str(), kMask);
      if (wd >= 0) folders_[wd] = root;
      add_below(root);
      changed.push_back(root);
    }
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
      std::lock_guard lock(mutex_);
      for (char* at = buffer; at < buffer + length;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        handle(*e, event);
      }
      if (!event.paths.empty()) channel_->push(std::move(event));
    }
  }

  void handle(const inotify_event& e, WatchEvent& event) {
    if (e.mask & IN_Q_OVERFLOW) {
      event.overflow = true;
      resync_after_overflow(event.paths);
      return;
    }
    auto found = folders_.find(e.wd);
    if (found == folders_.end()) return;
    if (e.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    fs::path path = e.len > 0 ? found->second / e.name : found->second;
    if (e.mask & IN_ISDIR) {
      if (e.mask & IN_MOVED_FROM) forget_below(path);
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (add_one(path)) add_below(path);
      }
    }
    event.paths.push_back(std::move(path));
  }

  std::shared_ptr<WatchChannel> channel_;
  int fd_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::unordered_map<int, fs::path> folders_;
  std::vector<fs::path> roots_;
  bool limit_reached_ = false;
  std::thread reader_;
};

FolderWatcher::FolderWatcher(std::shared_ptr<WatchChannel> channel)
    : impl_(std::make_unique<Impl>(std::move(channel))) {}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::watch(const fs::path& folder) {
  impl_->watch(folder);
}

size_t FolderWatcher::watched_folders() const {
  return impl_->watched();
}

}  // namespace vellora
