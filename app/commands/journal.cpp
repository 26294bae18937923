#include "app/commands/journal.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/base/clock.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/journal/journal_list.h"
#include "core/journal/undo_batch.h"
#include "core/library/scan.h"

namespace vellora {

Json journal_list_command(CommandContext& ctx) {
  std::vector<JournalEntry> entries;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    entries = list_journal(ctx.state.db);
  }
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

Json undo_batch_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  BusyGuard busy(ctx.state);
  Connection db = open_catalogue(ctx.state.db_path);
  uint64_t undone = undo_journal_batch(db, id, ctx.state.data_dir / "journal-backups");
  int64_t generation = next_generation();
  for (const auto& root : list_root_rows(db)) {
    try {
      (void)scan_root(db, root.path, generation);
    } catch (const std::exception&) {
      // The undo is done and recorded; a root that cannot be scanned now keeps its rows until
      // the next scan.
    }
  }
  emit_index_changed(ctx.app);
  return undone;
}

}  // namespace vellora
