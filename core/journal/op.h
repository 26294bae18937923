#pragma once
// The journaled file operation `Op` and its one-line JSON form, as it is kept in pending files
// and in the `journal` table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records/finder_tags.h"

namespace vellora {

// Size and modification time of a file the journal made, so an undo can tell whether the
// user changed it since.
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch
  bool operator==(const FileStamp&) const = default;
};

// One journaled file operation. Paths are UTF-8 text; the journal refuses any other.
namespace op {
// A file or folder moved from `from` to `to`. `partial` names the temporary copy a move across
// file systems writes before the copy takes `to`'s place.
struct Move {
  std::string from, to;
  std::optional<std::string> partial;
  bool operator==(const Move&) const = default;
};
// A file or folder the run made. `made` is the stamp of a regular file as made; `partial` the
// temporary copy that takes `path`'s place once complete.
struct Create {
  std::string path;
  std::optional<FileStamp> made;
  std::optional<std::string> partial;
  bool operator==(const Create&) const = default;
};
// A file overwritten: `backup` holds its old content, `after` the content hash text of what was
// written, `partial` the temporary file the new content is written to first.
struct Replace {
  std::string path, backup;
  std::optional<std::string> after;
  std::optional<std::string> partial;
  bool operator==(const Replace&) const = default;
};
// A folder the run made together with everything inside it.
struct CreateTree {
  std::string path;
  bool operator==(const CreateTree&) const = default;
};
// A folder's file-manager labels set from a project record: what they were and what they became.
struct Labels {
  std::string path;
  FolderLabels before, after;
  bool operator==(const Labels&) const = default;
};
}  // namespace op

// A journaled file operation: move, create, replace, createTree or labels.
using Op = std::variant<op::Move, op::Create, op::Replace, op::CreateTree, op::Labels>;

// The first line of a pending file: the batch's id and label.
struct PendingHeader {
  std::string id;
  std::string label;
};

// The compact JSON object of an Op: "op" first, then the variant's fields in order; absent
// optional fields are left out, never written as null.
std::string op_to_json(const Op& op);
// The ops as one compact JSON array.
std::string ops_to_json(const std::vector<Op>& ops);
// The header as one compact JSON object, "id" then "label".
std::string pending_header_to_json(const PendingHeader& header);

// The Op in one line of text: exactly one JSON object, JSON white space around it allowed;
// none for anything else. Unknown keys are ignored; a null optional field reads as absent.
std::optional<Op> op_from_line(std::string_view line);
// The header in a pending file's first line; none when it is not an object with the text
// members "id" and "label".
std::optional<PendingHeader> pending_header_from_line(std::string_view line);

// The Ops of the lines after a pending file's header, skipping every line that is not one
// (an empty line, a line cut short by a crash).
std::vector<Op> read_pending_ops(const std::vector<std::string_view>& lines);

// A stored operation list: one JSON array of Op objects with only white space around it.
// Throws Error with the JSON reader's message, or naming the element that is not an Op.
std::vector<Op> ops_from_json(std::string_view text);

// Splits text into lines at "\n", dropping a "\r" before it; a final line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text);

// Every path the op names, for checks that apply to all of them.
std::vector<const std::string*> op_paths(const Op& op);

}  // namespace vellora
