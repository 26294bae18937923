#include "core/base/json_writer.h"

#include <nlohmann/json.hpp>

#include "core/base/json_plain.h"

namespace vellora {

void append_json_string(std::string& out, std::string_view text) {
  // Most catalogue text is plain ASCII and goes through unchanged; anything else takes the
  // JSON library's own escaping, so the rare cases (non-ASCII, control characters, invalid
  // UTF-8) come out exactly as a reply built as a tree would have them.
  bool plain = json_plain_prefix(text) == text.size();
  if (plain) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  out +=
      nlohmann::ordered_json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!open_.empty()) {
    if (open_.back()) out_.push_back(',');
    open_.back() = true;
  }
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  open_.push_back(false);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  open_.pop_back();
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  open_.push_back(false);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  open_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  separate();
  append_json_string(out_, text);
}

void JsonWriter::value(int64_t number) {
  separate();
  append_json_number(out_, number);
}

void JsonWriter::value(uint64_t number) {
  separate();
  append_json_number(out_, number);
}

void JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
}

void JsonWriter::raw(std::string_view json) {
  separate();
  out_.append(json);
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

}  // namespace vellora
