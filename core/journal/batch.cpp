#include "core/journal/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/file_descriptor.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/journal/file_io.h"
#include "core/journal/move_notes.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

std::string batch_id() {
  std::string id;
  for (char c : uuid_v4()) {
    if (c != '-') id += c;
  }
  return id;
}

void require_utf8_op(const Op& op) {
  for (const std::string* path : op_paths(op)) require_utf8_path(fs::path(*path));
}

// Makes the folder with its missing parents and flushes each new entry into its parent, so the
// pending file's folder survives a power loss as surely as the file.
void make_folder_durably(const fs::path& folder) {
  if (exists_following(folder)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) make_folder_durably(folder.parent_path());
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    throw_errno();
  }
  flush_folder(folder.parent_path());
}

}  // namespace

JournalBatch::JournalBatch(std::string label, fs::path folder)
    : id_(batch_id()), label_(std::move(label)), folder_(std::move(folder)) {}

JournalBatch::JournalBatch(JournalBatch&& other) noexcept
    : id_(std::move(other.id_)),
      label_(std::move(other.label_)),
      folder_(std::move(other.folder_)),
      ops_(std::move(other.ops_)),
      pending_fd_(other.pending_fd_) {
  other.pending_fd_ = -1;
}

JournalBatch::~JournalBatch() {
  close_pending();
}

fs::path JournalBatch::pending_path() const {
  return folder_ / (id_ + ".pending");
}

std::vector<Op> JournalBatch::ops_after(size_t mark) const {
  if (mark >= ops_.size()) return {};
  return {ops_.begin() + static_cast<std::ptrdiff_t>(mark), ops_.end()};
}

void JournalBatch::cut_to(size_t mark) {
  if (mark >= ops_.size()) return;
  std::vector<Op> kept(ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(mark));
  std::swap(ops_, kept);
  try {
    journal_rewrite_pending(*this);
  } catch (...) {
    std::swap(ops_, kept);
    throw;
  }
}

void JournalBatch::drop(const std::vector<size_t>& positions) {
  std::vector<bool> gone(ops_.size(), false);
  for (size_t at : positions) {
    if (at < gone.size()) gone[at] = true;
  }
  std::vector<Op> kept;
  kept.reserve(ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    if (!gone[i]) kept.push_back(std::move(ops_[i]));
  }
  ops_ = std::move(kept);
  try {
    journal_rewrite_pending(*this);
  } catch (const std::exception& e) {
    log_error("could not rewrite the pending journal for " + label_, e);
  }
}

void JournalBatch::close_pending() {
  if (pending_fd_ >= 0) ::close(pending_fd_);
  pending_fd_ = -1;
}

void JournalBatch::open_pending() {
  if (pending_fd_ >= 0) return;
  make_folder_durably(folder_);
  fs::path path = pending_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw_errno();
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw_errno();
    // An existing file (a batch reopened after its file was kept) already has its header.
    if (info.st_size == 0) write_all(fd, pending_header_to_json({id_, label_}) + "\n");
    flush_file(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  flush_folder(folder_);
  pending_fd_ = fd;
}

void JournalBatch::append_lines(const std::vector<const Op*>& ops) {
  std::string lines;
  lines.reserve(128 * ops.size());
  for (const Op* op : ops) {
    lines += op_to_json(*op);
    lines += '\n';
  }
  open_pending();
  off_t end = ::lseek(pending_fd_, 0, SEEK_END);
  try {
    write_all(pending_fd_, lines);
    while (::fdatasync(pending_fd_) != 0) {
      if (errno != EINTR) throw_errno();
    }
  } catch (...) {
    // A half-written line would spoil the next one; the file goes back to its last whole line.
    if (end >= 0) (void)::ftruncate(pending_fd_, end);
    throw;
  }
}

JournalBatch journal_batch_new(std::string label, fs::path folder) {
  return JournalBatch(std::move(label), std::move(folder));
}

void journal_record(JournalBatch& batch, Op op) {
  std::vector<Op> one;
  one.push_back(std::move(op));
  journal_record_all(batch, std::move(one));
}

void journal_record_all(JournalBatch& batch, std::vector<Op> ops) {
  if (ops.empty()) return;
  std::vector<const Op*> lines;
  for (const Op& op : ops) {
    require_utf8_op(op);
    lines.push_back(&op);
  }
  with_context("could not write the pending journal for " + batch.label_, [&] { batch.append_lines(lines); });
  for (Op& op : ops) batch.ops_.push_back(std::move(op));
}

void journal_replace_last(JournalBatch& batch, Op op) {
  require_utf8_op(op);
  if (batch.ops_.empty()) {
    journal_record(batch, std::move(op));
    return;
  }
  Op old = std::move(batch.ops_.back());
  batch.ops_.back() = std::move(op);
  try {
    journal_rewrite_pending(batch);
  } catch (...) {
    batch.ops_.back() = std::move(old);
    throw;
  }
}

void journal_rewrite_pending(JournalBatch& batch) {
  with_context("could not write the pending journal for " + batch.label_, [&] {
    batch.close_pending();
    fs::path path = batch.pending_path();
    if (batch.ops_.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
      return;
    }
    make_folder_durably(batch.folder_);
    std::string text = pending_header_to_json({batch.id_, batch.label_}) + "\n";
    for (const Op& op : batch.ops_) text += op_to_json(op) + "\n";
    // Not named ".pending", so recovery never reads a half-written one.
    fs::path fresh = batch.folder_ / (batch.id_ + ".pending-new");
    ::unlink(fresh.c_str());
    install_file(path, fresh, [&](int fd) { write_all(fd, text); });
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw_errno();
    batch.pending_fd_ = fd;
  });
}

std::optional<std::string> journal_batch_commit(JournalBatch&& batch, Connection& db) {
  JournalBatch owned(std::move(batch));
  owned.close_pending();
  std::error_code ec;
  if (owned.ops_.empty()) {
    fs::remove(owned.pending_path(), ec);
    return std::nullopt;
  }
  insert_journal_row(db, owned.id_, owned.label_, ops_to_json(owned.ops_));
  // A file left behind is harmless: recovery finds the row and only deletes the file.
  fs::remove(owned.pending_path(), ec);
  rename_notes_for_moves(db, owned.ops_, MoveDirection::Forward);
  return owned.id_;
}

void insert_journal_row(Connection& db, std::string_view id, std::string_view label,
                        std::string_view ops_json) {
  db.execute("INSERT INTO journal(id, label, ops_json, created_at) VALUES (?1, ?2, ?3, ?4)", id, label,
             ops_json, rfc3339_now());
}

}  // namespace vellora
