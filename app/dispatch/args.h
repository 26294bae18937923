#pragma once
// Reading a command's arguments: every command declares its arguments in the command table,
// and the dispatcher reads and checks all of them, in table order, before the body runs.
// The first argument that fails rejects the call with the message of that argument.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The JSON kind an argument must have.
enum class ArgKind {
  Text,        // string
  Integer,     // number without fraction, signed 64-bit
  Unsigned,    // number without fraction, unsigned 32-bit
  Boolean,     // true or false
  Texts,       // array of strings
  TextObject,  // object whose member values are strings
  Choice,      // one of fixed strings
  Record,      // an object whose fields the owning subsystem reads
  Records,     // an array of such objects
  Items,       // an array whose items the owning subsystem reads, in every form it accepts
};

// One argument of a command: its key, its kind, whether it may be absent or null, and the
// accepted strings of a choice.
struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
  std::vector<std::string_view> choices = {};
};

// A rejected argument; its message is the whole rejection text of the call.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "invalid args `KEY` for command `COMMAND`: DESCRIPTION".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view description);

// What reading a call's body found wrong inside arguments that otherwise read.
struct PayloadFaults {
  // The argument whose value holds bytes that aren't UTF-8 (the body was read with them
  // replaced, so the arguments before it can still be checked).
  std::optional<std::string> not_utf8;
  // The field inside that argument that holds them, as written in the call ("input.name",
  // "items[0].path"); the argument's own key when the bytes are in its text.
  std::optional<std::string> not_utf8_field;
  // Per argument, the first field given twice in one of its objects.
  std::map<std::string, std::string, std::less<>> duplicate_fields;
  // A field whose value no JSON reader takes (a lone surrogate escape, a number past the
  // range of a double) in a body that is otherwise an object, and why: the body can't be
  // read, and the call is refused naming that field rather than the command's first argument.
  std::optional<std::string> unreadable_field;
  std::string unreadable_reason;
};

// The arguments of one call, checked against the command's specs. The accessors hand out
// the checked values; asking for a key the command does not declare is a programming error.
class Args {
 public:
  // `payload` is the call's JSON value; nullptr means the call carried raw bytes.
  // `faults` are those reading the body found. Throws ArgError for the first argument that fails.
  Args(std::string_view command, const nlohmann::json* payload, const std::vector<ArgSpec>& specs,
       const PayloadFaults& faults = {});

  std::string_view command() const { return command_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<uint32_t> optional_unsigned(std::string_view key) const;
  uint32_t unsigned_integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;
  std::map<std::string, std::string> text_object(std::string_view key) const;
  // A record argument (or list of records) as JSON, for its subsystem to read field by field;
  // use `invalid` to reject a bad field with the dispatcher's wording.
  const nlohmann::json& record(std::string_view key) const;
  // Whether an optional argument was given (present and not null).
  bool has(std::string_view key) const;

  // A text argument that must be one of `choices`, refused with the wording of a choice
  // argument: for values the contract keeps as plain text for the front end's sake.
  std::string choice(std::string_view key, const std::vector<std::string_view>& choices) const;
  // A text argument, or each text of a list argument, that names a place on disk: a whole path
  // ("/" first, no "." or ".." steps, no control characters). Refused naming the field
  // ("paths[2]").
  std::string full_path(std::string_view key) const;
  std::vector<std::string> full_paths(std::string_view key) const;

  // An ArgError for `key` with `description` as the fault.
  ArgError invalid(std::string_view key, std::string_view description) const;

 private:
  const nlohmann::json& value(std::string_view key) const;
  std::string command_;
  std::map<std::string, nlohmann::json, std::less<>> values_;
};

// The arguments a call over HTTP carries in `body`: an empty body is an empty object, a
// body that is not JSON is a bytes payload (none), which the argument readers refuse.
std::optional<nlohmann::json> payload_from_body(std::string_view body);

// The same, with the faults found inside the arguments: a body that is JSON but for bytes
// that aren't UTF-8 inside one top-level member is read with them replaced, and that member
// is named; fields given twice inside a member's objects are named too.
struct Body {
  std::optional<nlohmann::json> payload;
  PayloadFaults faults;
};
Body read_body(std::string_view body);

// The JSON reader's description of a value that has the wrong kind, such as
// "invalid type: floating point `3.5`, expected i64".
std::string mismatch_text(const nlohmann::json& value, std::string_view expected);

}  // namespace vellora
