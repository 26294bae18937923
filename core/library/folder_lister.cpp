#include "core/library/folder_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/daw/daw.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Listings read ahead and not yet taken, at most: enough to keep the workers busy while the walk
// writes, little memory (a few megabytes of names).
constexpr size_t kMaxReadAhead = 256;

EntryKind kind_of_type(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::link;
    default:
      return EntryKind::other;
  }
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

}  // namespace

std::optional<std::string_view> SessionExtensions::daw_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto cached = by_extension_.find(ext);
  if (cached == by_extension_.end()) {
    std::optional<std::string_view> key;
    if (auto daw = daw_for_file(fs::path("x." + ext))) key = daw_key(*daw);
    cached = by_extension_.emplace(std::move(ext), key).first;
  }
  return cached->second;
}

Listing list_folder(const fs::path& folder, SessionExtensions& extensions) {
  Listing out;
  // The descriptor lets each entry be looked at without the system walking the whole path again.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  int listing_fd = ::dup(fd);
  DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!dir) {
    if (listing_fd >= 0) ::close(listing_fd);
    ::close(fd);
    return out;
  }
  out.opened = true;
  out.complete = true;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      out.complete = errno == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    ListedEntry listed;
    listed.name = name;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      listed.kind =
          ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of_mode(st.st_mode) : EntryKind::other;
    } else {
      listed.kind = kind_of_type(entry->d_type);
    }
    out.entries.push_back(std::move(listed));
  }
  ::closedir(dir);
  // In name order the rows arrive in the order of the catalogue's path index, so each write
  // lands beside the last one instead of on a page long since written.
  std::sort(out.entries.begin(), out.entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  for (auto& entry : out.entries) {
    if (entry.kind != EntryKind::file) continue;
    entry.daw = extensions.daw_of(entry.name);
    if (!entry.daw) continue;
    struct stat st {};
    if (::fstatat(fd, entry.name.c_str(), &st, 0) == 0) entry.status = st;
  }
  ::close(fd);
  return out;
}

FolderLister::FolderLister(unsigned threads, int max_depth, std::function<bool(const fs::path&)> enters)
    : max_depth_(max_depth), enters_(std::move(enters)) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers read less ahead; the walk reads the rest itself.
      break;
    }
  }
}

FolderLister::~FolderLister() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void FolderLister::start(const fs::path& root) {
  if (workers_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    slots_.try_emplace(root.native());
    stack_.push_back({root, 0});
  }
  wake_workers(1);
}

void FolderLister::wake_workers(size_t queued) {
  if (queued == 0) return;
  if (queued == 1) {
    work_ready_.notify_one();
  } else {
    work_ready_.notify_all();
  }
}

std::vector<bool> FolderLister::entered_children(const fs::path& folder, int level, const Listing& listing) {
  std::vector<bool> entered(listing.entries.size(), false);
  if (level >= max_depth_) return entered;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    if (listing.entries[i].kind == EntryKind::folder) entered[i] = enters_(folder / listing.entries[i].name);
  }
  return entered;
}

size_t FolderLister::queue_children(const fs::path& folder, int level, const Listing& listing,
                                    const std::vector<bool>& entered) {
  size_t queued = 0;
  // Last first, so the first is on top: the workers then read in the walk's own order.
  for (size_t i = listing.entries.size(); i-- > 0;) {
    if (!entered[i]) continue;
    fs::path child = folder / listing.entries[i].name;
    if (slots_.try_emplace(child.native()).second) {
      stack_.push_back({std::move(child), level + 1});
      ++queued;
    }
  }
  return queued;
}

void FolderLister::work() {
#ifdef __linux__
  // Named for the system's tools, apart from the walk that started it.
  (void)pthread_setname_np(pthread_self(), "scan-lister");
#endif
  SessionExtensions extensions;
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return stopping_ || (!stack_.empty() && read_ahead_ < kMaxReadAhead); });
    if (stopping_) return;
    Item item = std::move(stack_.back());
    stack_.pop_back();
    auto slot = slots_.find(item.folder.native());
    if (slot == slots_.end() || slot->second.state != State::queued) continue;  // the walk took it
    slot->second.state = State::reading;
    lock.unlock();
    Listing listing = list_folder(item.folder, extensions);
    std::vector<bool> entered = entered_children(item.folder, item.level, listing);
    lock.lock();
    size_t queued = queue_children(item.folder, item.level, listing, entered);
    // The slot stays while it is being read: the walk waits for it rather than reading it again.
    slot = slots_.find(item.folder.native());
    slot->second.listing = std::move(listing);
    slot->second.state = State::read;
    ++read_ahead_;
    bool walk_waits = walk_waits_for_ == item.folder.native();
    lock.unlock();
    if (walk_waits) listing_ready_.notify_one();
    // This worker takes one of the new folders itself on its next round.
    wake_workers(queued > 0 ? queued - 1 : 0);
    lock.lock();
  }
}

Listing FolderLister::take(const fs::path& folder, int level) {
  std::unique_lock lock(mutex_);
  auto slot = slots_.find(folder.native());
  if (slot == slots_.end() || slot->second.state == State::queued) {
    if (slot != slots_.end()) slots_.erase(slot);
    lock.unlock();
    Listing listing = list_folder(folder, own_extensions_);
    if (workers_.empty()) return listing;
    std::vector<bool> entered = entered_children(folder, level, listing);
    lock.lock();
    size_t queued = queue_children(folder, level, listing, entered);
    lock.unlock();
    wake_workers(queued);
    return listing;
  }
  if (slot->second.state != State::read) {
    walk_waits_for_ = folder.native();
    // Workers add slots meanwhile, which may move them: looked up again after each wait.
    listing_ready_.wait(lock, [&] { return slots_.find(folder.native())->second.state == State::read; });
    walk_waits_for_.clear();
    slot = slots_.find(folder.native());
  }
  Listing listing = std::move(slot->second.listing);
  slots_.erase(slot);
  // A worker held back by the read-ahead limit may go on now.
  bool room_made = read_ahead_-- == kMaxReadAhead;
  lock.unlock();
  if (room_made) work_ready_.notify_all();
  return listing;
}

}  // namespace vellora
