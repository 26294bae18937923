#include "core/journal/op.h"

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace vellora {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

std::string dump(const ojson& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <typename T>
void put_optional(ojson& o, const char* key, const std::optional<T>& value) {
  if (value) o[key] = *value;
}

// The attributes that were there; an absent one is left out.
ojson labels_object(const FolderLabels& labels) {
  ojson o = ojson::object();
  put_optional(o, "tags", labels.tags);
  put_optional(o, "comment", labels.comment);
  put_optional(o, "own", labels.own);
  return o;
}

ojson op_object(const Op& any) {
  ojson o = ojson::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, op::Move>) {
          o["op"] = "move";
          o["from"] = v.from;
          o["to"] = v.to;
          put_optional(o, "partial", v.partial);
        } else if constexpr (std::is_same_v<T, op::Create>) {
          o["op"] = "create";
          o["path"] = v.path;
          if (v.made) {
            o["size"] = v.made->size;
            o["mtimeNs"] = v.made->mtime_ns;
          }
          put_optional(o, "partial", v.partial);
        } else if constexpr (std::is_same_v<T, op::Replace>) {
          o["op"] = "replace";
          o["path"] = v.path;
          o["backup"] = v.backup;
          put_optional(o, "after", v.after);
          put_optional(o, "partial", v.partial);
        } else if constexpr (std::is_same_v<T, op::CreateTree>) {
          o["op"] = "createTree";
          o["path"] = v.path;
        } else {
          o["op"] = "labels";
          o["path"] = v.path;
          o["before"] = labels_object(v.before);
          o["after"] = labels_object(v.after);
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

// An optional text field: absent or null reads as absent; any other type refuses the op.
bool optional_text_member(const json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<FileStamp> stamp_member(const json& o) {
  auto size = o.find("size");
  auto mtime = o.find("mtimeNs");
  if (size == o.end() || mtime == o.end() || !size->is_number_unsigned() || !mtime->is_number_integer()) {
    return std::nullopt;
  }
  return FileStamp{size->get<uint64_t>(), mtime->get<int64_t>()};
}

std::optional<FolderLabels> labels_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_object()) return std::nullopt;
  FolderLabels labels;
  if (!optional_text_member(*it, "tags", labels.tags) ||
      !optional_text_member(*it, "comment", labels.comment) ||
      !optional_text_member(*it, "own", labels.own)) {
    return std::nullopt;
  }
  return labels;
}

std::optional<Op> op_from_value(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto tag = text_member(value, "op");
  if (!tag) return std::nullopt;
  if (*tag == "move") {
    op::Move move;
    auto from = text_member(value, "from");
    auto to = text_member(value, "to");
    if (!from || !to || !optional_text_member(value, "partial", move.partial)) return std::nullopt;
    move.from = std::move(*from);
    move.to = std::move(*to);
    return move;
  }
  if (*tag == "create") {
    op::Create create;
    auto path = text_member(value, "path");
    if (!path || !optional_text_member(value, "partial", create.partial)) return std::nullopt;
    create.path = std::move(*path);
    create.made = stamp_member(value);
    return create;
  }
  if (*tag == "createTree") {
    auto path = text_member(value, "path");
    if (!path) return std::nullopt;
    return op::CreateTree{*path};
  }
  if (*tag == "labels") {
    auto path = text_member(value, "path");
    auto before = labels_member(value, "before");
    auto after = labels_member(value, "after");
    if (!path || !before || !after) return std::nullopt;
    return op::Labels{*path, *before, *after};
  }
  if (*tag == "replace") {
    op::Replace replace;
    auto path = text_member(value, "path");
    auto backup = text_member(value, "backup");
    if (!path || !backup || !optional_text_member(value, "after", replace.after) ||
        !optional_text_member(value, "partial", replace.partial)) {
      return std::nullopt;
    }
    replace.path = std::move(*path);
    replace.backup = std::move(*backup);
    return replace;
  }
  return std::nullopt;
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

std::string pending_header_to_json(const PendingHeader& header) {
  ojson o = ojson::object();
  o["id"] = header.id;
  o["label"] = header.label;
  return dump(o);
}

std::optional<Op> op_from_line(std::string_view line) {
  auto value = parse_one_value(line);
  if (!value) return std::nullopt;
  return op_from_value(*value);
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

std::vector<Op> ops_from_json(std::string_view text) {
  json value;
  try {
    value = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
  if (!value.is_array()) throw Error("the stored change is not a list of file operations");
  std::vector<Op> ops;
  ops.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    auto op = op_from_value(value[i]);
    if (!op) throw Error("step " + std::to_string(i + 1) + " of the stored change is not a file operation");
    ops.push_back(std::move(*op));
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

std::vector<const std::string*> op_paths(const Op& any) {
  std::vector<const std::string*> paths;
  auto add = [&](const std::optional<std::string>& p) {
    if (p) paths.push_back(&*p);
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, op::Move>) {
          paths.push_back(&v.from);
          paths.push_back(&v.to);
          add(v.partial);
        } else if constexpr (std::is_same_v<T, op::Create>) {
          paths.push_back(&v.path);
          add(v.partial);
        } else if constexpr (std::is_same_v<T, op::Replace>) {
          paths.push_back(&v.path);
          paths.push_back(&v.backup);
          add(v.partial);
        } else {
          paths.push_back(&v.path);
        }
      },
      any);
  return paths;
}

}  // namespace vellora
