#pragma once
// One run's journal batch: the operations it recorded, kept on disk in a pending file while the
// run goes on, and committed as one row of the catalogue's `journal` table at its end.
//
// Calling order for a run: journal_batch_new; any number of journaled operations (file_ops.h),
// each of which records before or as it changes the disk; optionally cut_to after a rollback;
// then journal_batch_commit once. A batch dropped without a commit leaves its pending file,
// which start-up recovery records as an interrupted change (recovery.h).
//
// A batch belongs to one job and is used by one thread at a time; several batches may be open at
// once, each with its own id and pending file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"
#include "core/journal/op.h"

namespace vellora {

// The operations of one run and its pending file.
class JournalBatch {
 public:
  // A new batch with a fresh id, no operations and no pending file; touches no file.
  JournalBatch(std::string label, std::filesystem::path folder);
  JournalBatch(JournalBatch&& other) noexcept;
  JournalBatch& operator=(JournalBatch&&) = delete;
  JournalBatch(const JournalBatch&) = delete;
  JournalBatch& operator=(const JournalBatch&) = delete;
  // Closes the pending file and leaves it on disk.
  ~JournalBatch();

  // 32 lowercase hexadecimal digits: a random version-4 UUID without hyphens.
  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  // The folder of the pending file and the backups ("journal-backups" in the data folder).
  const std::filesystem::path& folder() const { return folder_; }
  // The operations in recording order.
  const std::vector<Op>& ops() const { return ops_; }
  // "<id>.pending" in the folder.
  std::filesystem::path pending_path() const;

  // The current number of operations, to cut back to or copy from later.
  size_t mark() const { return ops_.size(); }
  // The operations recorded after a mark.
  std::vector<Op> ops_after(size_t mark) const;
  // Drops the operations after a mark and rewrites the pending file to match.
  void cut_to(size_t mark);
  // Drops the operations at these positions (recorded ahead of a change that then failed) and
  // rewrites the pending file to match. When the file cannot be rewritten it keeps them, which
  // an undo passes over as changes that never happened; that is logged, not thrown.
  void drop(const std::vector<size_t>& positions);

 private:
  friend void journal_record(JournalBatch& batch, Op op);
  friend void journal_record_all(JournalBatch& batch, std::vector<Op> ops);
  friend void journal_replace_last(JournalBatch& batch, Op op);
  friend void journal_rewrite_pending(JournalBatch& batch);
  friend std::optional<std::string> journal_batch_commit(JournalBatch&& batch, Connection& db);

  void open_pending();
  void append_lines(const std::vector<const Op*>& ops);
  void close_pending();

  std::string id_;
  std::string label_;
  std::filesystem::path folder_;
  std::vector<Op> ops_;
  int pending_fd_ = -1;
};

// A new batch labelled `label` whose pending file and backups go in `folder`.
JournalBatch journal_batch_new(std::string label, std::filesystem::path folder);

// Appends the operation to the batch and to its pending file, flushed to stable storage before
// this returns (the first record creates the folder and the file, header first). Throws Error
// "could not write the pending journal for {label}" when the pending file cannot be kept, and
// Error when a path of the operation is not UTF-8; the batch is then unchanged, so a caller that
// records before acting does not act.
void journal_record(JournalBatch& batch, Op op);
// Records several operations with one flush; all or none.
void journal_record_all(JournalBatch& batch, std::vector<Op> ops);
// Puts `op` in place of the last recorded operation, on disk as in memory.
void journal_replace_last(JournalBatch& batch, Op op);
// Rebuilds the pending file from the batch's current operations: written beside it, flushed,
// and renamed over it, so a crash leaves the old file or the new one, never neither. With no
// operations the file is removed. Throws like journal_record.
void journal_rewrite_pending(JournalBatch& batch);

// Commits the batch: with no operations removes the pending file and returns none; otherwise
// inserts the journal row, removes the pending file, moves the notes of moved sessions and
// returns the batch id. When the row cannot be inserted the error is thrown and the pending file
// stays for start-up recovery.
std::optional<std::string> journal_batch_commit(JournalBatch&& batch, Connection& db);

// Inserts the batch's journal row, created now (RFC 3339 in UTC).
void insert_journal_row(Connection& db, std::string_view id, std::string_view label,
                        std::string_view ops_json);

}  // namespace vellora
