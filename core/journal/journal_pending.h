#pragma once
// The records a journal batch leaves on disk while it runs, and the least of the journal
// that recording an interrupted batch at start needs: the operation record `Op`, the pending
// file's header, reading operations back, the journal row, and notes following moves.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// One journaled file operation.
namespace op {
// A file or folder moved from `from` to `to`.
struct Move {
  std::string from, to;
};
// A file or folder the run made.
struct Create {
  std::string path;
};
// A file overwritten; `backup` holds its old content, `after` the hash of what was written.
struct Replace {
  std::string path, backup;
  std::optional<std::string> after;
};
// A folder the run made together with everything inside it.
struct CreateTree {
  std::string path;
};
}  // namespace op

// A journaled file operation: move, create, replace or createTree.
using Op = std::variant<op::Move, op::Create, op::Replace, op::CreateTree>;

// The first line of a pending file: the batch's id and label.
struct PendingHeader {
  std::string id;
  std::string label;
};

// The compact JSON object of an Op: "op" first, then the variant's fields in order.
std::string op_to_json(const Op& op);
// The ops as one compact JSON array.
std::string ops_to_json(const std::vector<Op>& ops);
// The Op in one line of text: exactly one JSON object, JSON white space around it allowed;
// none for anything else.
std::optional<Op> op_from_line(std::string_view line);
// The header in a pending file's first line; none when it is not an object with the text
// members "id" and "label".
std::optional<PendingHeader> pending_header_from_line(std::string_view line);

// The Ops of the lines after a pending file's header, skipping every line that is not one.
std::vector<Op> read_pending_ops(const std::vector<std::string_view>& lines);

// Splits text into lines at "\n", dropping a "\r" before it; a final line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text);

// Inserts the batch's journal row, created now.
void insert_journal_row(Connection& db, std::string_view id, std::string_view label,
                        std::string_view ops_json);

// Which way moves are taken: as recorded, or undone.
enum class MoveDirection { Forward, Reverse };

// Rewrites the session paths of notes for every move, the moved path itself and every path
// under a moved folder. Errors are swallowed: a note left behind is no reason to fail.
void rename_notes_for_moves(Connection& db, const std::vector<Op>& ops, MoveDirection direction);

}  // namespace vellora
