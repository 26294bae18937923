// The child the crash harness kills: runs the journaled workload of a seed over a tree and
// commits it, or undoes a recorded batch.
//
//   vellora_crash_worker run <data folder> <tree> <seed>
//   vellora_crash_worker undo <data folder> <batch id>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/journal/undo_batch.h"
#include "crash/workload.h"

int main(int argc, char** argv) {
  using namespace vellora;
  if (argc < 4) {
    std::fprintf(stderr, "usage: vellora_crash_worker run <data> <tree> <seed> | undo <data> <id>\n");
    return 2;
  }
  std::string mode = argv[1];
  std::filesystem::path data = argv[2];
  try {
    Connection db = open_catalogue(data / "index.sqlite");
    if (mode == "run" && argc == 5) {
      auto workload = crash::make_workload(std::strtoull(argv[4], nullptr, 10));
      JournalBatch batch = journal_batch_new("Crash workload", data / "journal-backups");
      crash::run_steps(batch, argv[3], workload);
      journal_batch_commit(std::move(batch), db);
      return 0;
    }
    if (mode == "undo") {
      undo_journal_batch(db, argv[3], data / "journal-backups");
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vellora_crash_worker: %s\n", error_text(e).c_str());
    return 1;
  }
  return 2;
}
