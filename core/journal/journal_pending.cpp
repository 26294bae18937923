#include "core/journal/journal_pending.h"

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/records/folder_meta.h"
#include "core/library/notes.h"
#include "core/base/text.h"

namespace vellora {
namespace {

using nlohmann::json;

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

nlohmann::ordered_json op_object(const Op& any) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, op::Move>) {
          o["op"] = "move";
          o["from"] = v.from;
          o["to"] = v.to;
        } else if constexpr (std::is_same_v<T, op::Create>) {
          o["op"] = "create";
          o["path"] = v.path;
        } else if constexpr (std::is_same_v<T, op::Replace>) {
          o["op"] = "replace";
          o["path"] = v.path;
          o["backup"] = v.backup;
          if (v.after) o["after"] = *v.after;
        } else {
          o["op"] = "createTree";
          o["path"] = v.path;
        }
      },
      any);
  return o;
}

std::optional<std::string> text_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> parse_one_value(std::string_view line) {
  // The DOM reader takes exactly one value with JSON white space around it and refuses
  // trailing text; it throws on anything else.
  try {
    return json::parse(line.begin(), line.end());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string prefix_of(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::string p(path);
  p += '/';
  return p;
}

}  // namespace

std::string op_to_json(const Op& op) {
  return dump(op_object(op));
}

std::string ops_to_json(const std::vector<Op>& ops) {
  std::string text = "[";
  for (size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) text += ',';
    text += op_to_json(ops[i]);
  }
  text += ']';
  return text;
}

std::optional<Op> op_from_line(std::string_view line) {
  auto value = parse_one_value(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto tag = text_member(*value, "op");
  if (!tag) return std::nullopt;
  if (*tag == "move") {
    auto from = text_member(*value, "from");
    auto to = text_member(*value, "to");
    if (!from || !to) return std::nullopt;
    return op::Move{*from, *to};
  }
  if (*tag == "create" || *tag == "createTree") {
    auto path = text_member(*value, "path");
    if (!path) return std::nullopt;
    if (*tag == "create") return op::Create{*path};
    return op::CreateTree{*path};
  }
  if (*tag == "replace") {
    auto path = text_member(*value, "path");
    auto backup = text_member(*value, "backup");
    if (!path || !backup) return std::nullopt;
    std::optional<std::string> after;
    auto it = value->find("after");
    if (it != value->end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      after = it->get<std::string>();
    }
    return op::Replace{*path, *backup, after};
  }
  return std::nullopt;
}

std::optional<PendingHeader> pending_header_from_line(std::string_view line) {
  auto value = parse_one_value(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto id = text_member(*value, "id");
  auto label = text_member(*value, "label");
  if (!id || !label) return std::nullopt;
  return PendingHeader{*id, *label};
}

std::vector<Op> read_pending_ops(const std::vector<std::string_view>& lines) {
  std::vector<Op> ops;
  for (auto line : lines) {
    if (auto op = op_from_line(line)) ops.push_back(std::move(*op));
  }
  return ops;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void insert_journal_row(Connection& db, std::string_view id, std::string_view label,
                        std::string_view ops_json) {
  db.execute("INSERT INTO journal(id, label, ops_json, created_at) VALUES (?1, ?2, ?3, ?4)", id, label,
             ops_json, rfc3339_now());
}

void rename_notes_for_moves(Connection& db, const std::vector<Op>& ops, MoveDirection direction) {
  std::vector<std::string> moved_to;
  for (const auto& any : ops) {
    const auto* move = std::get_if<op::Move>(&any);
    if (move == nullptr) continue;
    const std::string& old_path = direction == MoveDirection::Forward ? move->from : move->to;
    const std::string& new_path = direction == MoveDirection::Forward ? move->to : move->from;
    try {
      int64_t changed =
          db.execute("UPDATE notes SET session_path = ?2 WHERE session_path = ?1", old_path, new_path);
      std::string old_prefix = prefix_of(old_path);
      std::string new_prefix = prefix_of(new_path);
      auto length = static_cast<int64_t>(utf8_decode(old_prefix).size());
      changed += db.execute(
          "UPDATE notes SET session_path = ?3 || substr(session_path, ?2 + 1) WHERE substr(session_path, 1, "
          "?2) = ?1",
          old_prefix, length, new_prefix);
      if (changed > 0) moved_to.push_back(new_path);
    } catch (const std::exception&) {
      // The next move is still worth doing.
    }
  }
  // The notes file of the project each moved session now lies in follows its notes.
  for (const auto& path : moved_to) {
    try {
      if (auto project = find_project_root(path)) write_notes_json(db, *project);
    } catch (const std::exception&) {
      // The catalogue's notes are right; the file is written again with the project's next note.
    }
  }
}

}  // namespace vellora
