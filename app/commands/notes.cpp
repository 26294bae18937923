#include "app/commands/notes.h"

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/library/notes.h"

namespace vellora {
namespace {

constexpr size_t kMaxNoteBytes = 64 * 1024;
constexpr size_t kMaxNoteTagBytes = 64;

}  // namespace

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
  std::string path = ctx.args.full_path("path");
  std::string body = trim(ctx.args.text("body"));
  std::optional<std::string> tag = ctx.args.optional_text("tag");
  if (body.empty()) throw Error("The note is empty");
  // A note is read on a session's page and written into the project's notes file with all the
  // others: a body past this is a paste gone wrong, not a note.
  if (body.size() > kMaxNoteBytes) throw ctx.args.invalid("body", "a note holds at most 64 KB of text");
  if (tag) {
    if (tag->size() > kMaxNoteTagBytes) throw ctx.args.invalid("tag", "a tag holds at most 64 bytes");
    for (unsigned char c : *tag) {
      if (c < 0x20 || c == 0x7f) throw ctx.args.invalid("tag", "a tag can't hold control characters");
    }
  }
  Note note;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    note = insert_note(ctx.state.db, path, body, tag);
  }
  return note_json(note);
}

}  // namespace vellora
