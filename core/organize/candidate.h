#pragma once
// An organise candidate: a folder that looks like one project, or one loose song, with the
// actions offered for it, the one proposed and why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_writer.h"
#include "core/catalog/sessions.h"

namespace vellora {

// What the user may do with a candidate; the numeric values are the actions' order.
enum class OrganizeAction : uint8_t { adopt = 0, move, extract, copy, leave, ignore };

// The action's lower-case name, as the front end reads and writes it.
std::string_view action_name(OrganizeAction action);
// The action named `name` exactly; none for any other text.
std::optional<OrganizeAction> action_from_name(std::string_view name);

// One proposal of the organise plan.
struct OrganizeCandidate {
  std::string id;    // 16 lower-case hexadecimal digits, stable between runs
  std::string kind;  // "folder" or "loose"
  std::string daw;   // DAW key as stored in the catalogue
  std::string path;  // the folder holding the sessions, for both kinds
  std::string name;  // proposed project name; may be empty
  std::string client;
  std::vector<SessionRow> sessions;  // for a loose song, the newest version first
  int64_t latest = 0;                // largest `modified` among the sessions
  std::optional<std::string> root;
  std::optional<std::string> root_kind;
  std::vector<OrganizeAction> actions;
  OrganizeAction recommended = OrganizeAction::leave;
  std::string note;
  bool damaged = false;  // a session of it is empty or unreadable: it is only left or ignored
};

// The candidate as the front end receives it: id, kind, daw, path, name, client, sessions,
// latest, root, rootKind, actions, recommended, note, damaged.
void write_json(JsonWriter& w, const OrganizeCandidate& candidate);

// SipHash-1-3 with zero keys over the key's bytes and one 0xFF byte, as 16 hexadecimal digits.
std::string candidate_id(std::string_view key);

// A project name from a folder name or a session's base name: the version suffix, trailing
// blanks, hyphens, underscores, unpaired brackets and a bracketed DAW name ("(Ardour)") dropped,
// any other bracketed group kept whole; the text itself when nothing is left.
std::string candidate_display_name(std::string_view text);

}  // namespace vellora
