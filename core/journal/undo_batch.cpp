#include "core/journal/undo_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/base/error.h"
#include "core/catalog/journal_table.h"
#include "core/journal/move_notes.h"
#include "core/journal/op.h"
#include "core/journal/undo.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// When the batch was recorded, in Unix seconds, from its RFC 3339 time in UTC; none when the
// row has no time that reads.
std::optional<int64_t> recorded_at(Connection& db, std::string_view id) {
  auto select = db.prepare("SELECT created_at FROM journal WHERE id = ?1");
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  std::string text = select.column_text(0);
  std::tm t{};
  char separator = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &separator,
                  &t.tm_hour, &t.tm_min, &t.tm_sec) != 7 ||
      (separator != 'T' && separator != 't')) {
    return std::nullopt;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(::timegm(&t));
}

// The batches an undo is running for: a second undo of one batch (a double click) would read
// the same list and undo behind the first one's back.
std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& claimed() {
  static std::set<std::string> ids;
  return ids;
}

// Progress of one undo on disk: a first line with the length of the list it counts against,
// then one byte per operation undone. Written without a flush: it has to outlive the process,
// not the machine, and the undone operations are not flushed either.
class UndoProgress {
 public:
  UndoProgress(const fs::path& folder, std::string_view id, size_t total)
      : path_(folder / (std::string(id) + ".undoing")), total_(total) {}
  ~UndoProgress() {
    if (fd_ >= 0) ::close(fd_);
  }
  UndoProgress(const UndoProgress&) = delete;
  UndoProgress& operator=(const UndoProgress&) = delete;

  // How many of the list's last operations an earlier undo took back; 0 for a file about
  // another list (the entry was cut since) or none.
  size_t done_before() const {
    std::ifstream in(path_, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first) || first != std::to_string(total_)) return 0;
    std::string marks((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::min(marks.size(), total_);
  }
  // Starts counting after `done` operations.
  void start(size_t done) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    std::string text = std::to_string(total_) + "\n" + std::string(done, 'x');
    fs::path fresh = path_;
    fresh += "-new";
    {
      std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
      out << text;
    }
    fs::rename(fresh, path_, ec);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  // One more operation undone; a failure only costs a repeated (harmless) step later.
  void count() {
    if (fd_ >= 0) (void)!::write(fd_, "x", 1);
  }
  void finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
  size_t total_;
  int fd_ = -1;
};

}  // namespace

UndoClaim::UndoClaim(std::string id) : id_(std::move(id)) {
  std::lock_guard lock(claims_mutex());
  if (!claimed().insert(id_).second) throw Error("That change is already being undone");
}

UndoClaim::~UndoClaim() {
  std::lock_guard lock(claims_mutex());
  claimed().erase(id_);
}

uint64_t undo_journal_batch(Connection& db, std::string_view id, const fs::path& journal_folder) {
  UndoClaim claim{std::string(id)};
  auto entry = get_journal_entry(db, id);
  if (!entry) throw Error("That change is no longer in the history");
  if (entry->undone) throw Error("That change was already undone");
  std::vector<Op> ops = ops_from_json(entry->ops_json);
  const size_t total = ops.size();
  UndoProgress progress(journal_folder, id, total);
  const size_t earlier = progress.done_before();
  std::vector<Op> left(ops.begin(), ops.end() - static_cast<std::ptrdiff_t>(earlier));
  undo_precheck(left);
  progress.start(earlier);
  UndoOptions options;
  options.made_at = recorded_at(db, id);
  UndoResult result = undo_ops(
      left, [&] { progress.count(); }, options);
  const size_t undone = earlier + result.undone;
  // Newest first, so a chain of moves (a to b, then b to c) takes its notes back to a.
  std::vector<Op> taken_back(ops.rbegin(), ops.rbegin() + static_cast<std::ptrdiff_t>(undone));
  rename_notes_for_moves(db, taken_back, MoveDirection::Reverse);
  if (!result.error) {
    db.execute("UPDATE journal SET undone = 1 WHERE id = ?1", id);
    progress.finish();
    return total;
  }
  ops.resize(total - undone);
  db.execute("UPDATE journal SET ops_json = ?2 WHERE id = ?1", id, ops_to_json(ops));
  progress.finish();
  throw Error("Undid " + std::to_string(undone) + " of " + std::to_string(total) +
                  " steps; the rest can be tried again",
              *result.error);
}

}  // namespace vellora
