#include "app/commands/notes.h"

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/library/notes.h"

namespace vellora {

Json session_notes_command(CommandContext& ctx) {
  std::vector<std::string> paths = ctx.args.texts("paths");
  std::vector<Note> notes;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    notes = notes_for_sessions(*db, paths);
  }
  Json out = Json::array();
  for (const auto& note : notes) out.push_back(note_json(note));
  return out;
}

Json add_note_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  std::string body = trim(ctx.args.text("body"));
  std::optional<std::string> tag = ctx.args.optional_text("tag");
  if (body.empty()) throw Error("The note is empty");
  Note note;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    note = insert_note(ctx.state.db, path, body, tag);
  }
  return note_json(note);
}

}  // namespace vellora
