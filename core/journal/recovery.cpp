#include "core/journal/recovery.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalog/journal_table.h"
#include "core/journal/batch.h"
#include "core/journal/file_io.h"
#include "core/journal/move_notes.h"
#include "core/journal/op.h"
#include "core/journal/undo.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

bool is_pending_name(const fs::path& name) {
  std::string text = name.filename().string();
  size_t dot = text.rfind('.');
  return dot != std::string::npos && dot > 0 && text.compare(dot + 1, std::string::npos, "pending") == 0;
}

// The file's bytes, or none when they cannot be read.
std::optional<std::string> read_bytes(const fs::path& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    why = "read error";
    return std::nullopt;
  }
  return bytes.str();
}

// Moves are recorded before they are made, so the last one may not have happened: only the
// moves whose item is at its new place take their notes along.
std::vector<Op> performed_moves(const std::vector<Op>& ops) {
  std::vector<Op> done;
  for (const auto& op : ops) {
    const auto* move = std::get_if<op::Move>(&op);
    if (move && something_at(move->to) && !something_at(move->from)) done.push_back(op);
  }
  return done;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// An undo cut short may have been copying an item back across file systems.
void clear_partials_of_undo(Connection& db, const std::string& id) {
  try {
    auto entry = get_journal_entry(db, id);
    if (entry && !entry->undone) clear_partials(ops_from_json(entry->ops_json));
  } catch (const std::exception& e) {
    log_error("clearing what the undo of " + id + " left: ", e);
  }
}

}  // namespace

void recover_interrupted_batches(const fs::path& data_dir, Connection& db) {
  std::error_code ec;
  fs::directory_iterator listing(data_dir / "journal-backups", ec);
  if (ec) return;
  int recovered = 0;
  try {
    for (; listing != fs::directory_iterator(); listing.increment(ec)) {
      if (ec) break;
      const fs::path path = listing->path();
      if (path.extension() == ".pending-new") {
        // A rewrite cut short; the pending file it was to replace is still whole.
        remove_quietly(path);
        continue;
      }
      if (path.extension() == ".undoing") {
        clear_partials_of_undo(db, path.stem().string());
        continue;
      }
      if (!is_pending_name(path)) continue;

      // A file that cannot be read or is not UTF-8 may still hold a batch: it stays for a
      // later start or for the user, and is never deleted here.
      std::string why;
      auto bytes = read_bytes(path, why);
      if (!bytes) {
        log_line("could not read interrupted changes in " + path_text(path) + ": " + why);
        continue;
      }
      if (!is_valid_utf8(*bytes)) {
        log_line("could not read interrupted changes in " + path_text(path) + ": the file is not UTF-8 text");
        continue;
      }

      auto lines = split_lines(*bytes);
      std::optional<PendingHeader> header;
      if (!lines.empty()) header = pending_header_from_line(lines.front());
      if (!header) {
        remove_quietly(path);
        continue;
      }
      std::vector<std::string_view> rest(lines.begin() + 1, lines.end());
      auto ops = read_pending_ops(rest);
      if (ops.empty()) {
        remove_quietly(path);
        continue;
      }
      clear_partials(ops);
      bool known = get_journal_entry(db, header->id).has_value();
      if (!known) {
        insert_journal_row(db, header->id, header->label + " (interrupted)", ops_to_json(ops));
        rename_notes_for_moves(db, performed_moves(ops), MoveDirection::Forward);
        ++recovered;
      }
      remove_quietly(path);
    }
  } catch (const std::exception& e) {
    log_error("could not recover interrupted changes: ", e);
    return;
  }
  if (recovered > 0) log_line("recovered " + std::to_string(recovered) + " interrupted change(s)");
}

}  // namespace vellora
