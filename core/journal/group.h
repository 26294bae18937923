#pragma once
// A group of journaled moves and replaces planned together. Every operation of the group is
// recorded in the pending file with one flush before any of them is performed, instead of one
// flush per operation; an undo already passes over a recorded operation that never happened
// (a move whose target is missing, a replace whose file still matches its backup), so a crash
// anywhere in the group leaves nothing the journal does not know. The backups of the group's
// replaces are flushed together before the record that names them.
//
// Operations that fail are taken out of the batch again (the pending file is rewritten once for
// the group); moves across file systems are run one by one through journal_move.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/journal/batch.h"

namespace vellora {

// Moves and replaces to run through the journal as one group.
class JournalGroup {
 public:
  // Plans a move, as journal_move makes it.
  void move(std::filesystem::path source, std::filesystem::path target);
  // Plans a replace of the file's content, as journal_replace_file makes it.
  void replace_file(std::filesystem::path path, std::string content);

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Records every planned operation (and the folders the moves need) with one flush, then
  // performs them in order. The result has one entry per planned operation, in planning order:
  // none when it was done, else its error (the same sentences as journal_move and
  // journal_replace_file). The plan is emptied.
  std::vector<std::optional<Error>> run(JournalBatch& batch);

 private:
  struct Item {
    bool is_move = true;
    std::filesystem::path from;  // move: the source; replace: the file
    std::filesystem::path to;    // move: the target
    std::string content;         // replace: the new content
  };
  std::vector<Item> items_;

  static void install_together(const std::vector<Item>& items, const std::vector<size_t>& run,
                               const std::vector<std::filesystem::path>& partials,
                               std::vector<std::optional<Error>>& results);
};

}  // namespace vellora
