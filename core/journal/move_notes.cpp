#include "core/journal/move_notes.h"

#include "core/base/text.h"
#include "core/library/notes.h"
#include "core/records/folder_meta.h"

namespace vellora {
namespace {

std::string prefix_of(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::string p(path);
  p += '/';
  return p;
}

}  // namespace

void rename_notes_for_moves(Connection& db, const std::vector<Op>& ops, MoveDirection direction) {
  std::vector<std::string> moved_to;
  // One savepoint around the whole pass: a batch of thousands of moves is thousands of updates,
  // which as separate commits would each wait for the disk. A failed update still only undoes
  // itself. The savepoint nests inside a caller's transaction.
  bool grouped = false;
  try {
    db.execute_batch("SAVEPOINT move_notes");
    grouped = true;
  } catch (const std::exception&) {
    // Ungrouped, each update commits on its own, as it would anyway.
  }
  for (const auto& any : ops) {
    const auto* move = std::get_if<op::Move>(&any);
    if (move == nullptr) continue;
    const std::string& old_path = direction == MoveDirection::Forward ? move->from : move->to;
    const std::string& new_path = direction == MoveDirection::Forward ? move->to : move->from;
    try {
      int64_t changed =
          db.execute_cached("UPDATE notes SET session_path = ?2 WHERE session_path = ?1", old_path, new_path);
      std::string old_prefix = prefix_of(old_path);
      std::string new_prefix = prefix_of(new_path);
      // substr counts characters, not bytes.
      auto length = static_cast<int64_t>(utf8_decode(old_prefix).size());
      changed += db.execute_cached(
          "UPDATE notes SET session_path = ?3 || substr(session_path, ?2 + 1) WHERE substr(session_path, 1, "
          "?2) = ?1",
          old_prefix, length, new_prefix);
      if (changed > 0) moved_to.push_back(new_path);
    } catch (const std::exception&) {
      // The next move is still worth doing.
    }
  }
  if (grouped) {
    try {
      db.execute_batch("RELEASE move_notes");
    } catch (const std::exception&) {
      // Left open, the savepoint would hold the catalogue's write lock; give its updates up.
      try {
        db.execute_batch("ROLLBACK TO move_notes; RELEASE move_notes");
      } catch (const std::exception&) {
      }
    }
  }
  for (const auto& path : moved_to) {
    try {
      if (auto project = find_project_root(path)) write_notes_json(db, *project);
    } catch (const std::exception&) {
      // The catalogue holds the notes; the project's notes file catches up on its next write.
    }
  }
}

}  // namespace vellora
