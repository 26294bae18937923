#pragma once
// A delivery run: the chosen bounces of one project rendered to a spec into a new dated
// revision folder, with the sheets, the optional zip and the catalogue row.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sqlite.h"
#include "core/catalog/deliveries_table.h"
#include "core/deliver/render_item.h"
#include "core/deliver/results.h"
#include "core/deliver/spec.h"
#include "core/journal/unfinished.h"

namespace vellora {

// How far a run got: pairs finished, all pairs, and what is being made now.
struct DeliveryProgress {
  uint64_t done = 0;
  uint64_t total = 0;
  std::string current;
};
using DeliveryProgressFn = std::function<void(const DeliveryProgress&)>;

// What the rendering stage made.
struct RunOutcome {
  std::filesystem::path folder;
  std::vector<FileResult> files;
  std::filesystem::path sheet;
  std::optional<std::filesystem::path> zip;
  uint32_t problems = 0;
};

// The folder that receives a project's deliveries: the first folder directly inside whose
// lower-cased name contains "deliver", else "Deliverables" (not created here).
std::filesystem::path deliverables_folder(const std::filesystem::path& project);

// Creates the run's folder exclusively in `parent`: `base`, else "base (2)", "base (3)"….
// `parent`, a folder directly inside the project, is made or entered without following a link
// (a link there is refused with a message naming it).
std::filesystem::path create_delivery_folder(const std::filesystem::path& parent, const std::string& base);

// The rendering stage: every applicable (source, item) pair in order, each source decoded and
// measured once, then the sheets and the package. `context.folder` must exist. Stops with
// "Stopped" before a pair once `cancelled` is set.
RunOutcome render_delivery(const RunContext& context, const std::string& date,
                           const std::atomic<bool>& cancelled, const DeliveryProgressFn& progress);

// The whole run for one project: the folder, the rendering stage (whose folder goes to the
// Trash when it fails or is stopped) and the catalogue row, which it answers. With `unfinished`,
// the folder is named in that record as soon as it is made, so a run killed halfway leaves
// nothing the next start doesn't clear.
Delivery run_delivery(Connection& db, const std::string& project_id, const Spec& spec,
                      const std::vector<Source>& sources, const std::atomic<bool>& cancelled,
                      const DeliveryProgressFn& progress, UnfinishedWrite* unfinished = nullptr);

}  // namespace vellora
