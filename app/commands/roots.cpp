#include "app/commands/roots.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/watch.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/free_space.h"
#include "core/base/log.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/ignored_table.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/settings.h"
#include "core/library/roots.h"
#include "core/library/running_scans.h"
#include "core/library/scan.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// How often discovery tells the front end how far it got, at most.
constexpr auto kDiscoverProgressGap = std::chrono::milliseconds(150);

Json discover_progress(const std::string& location, uint64_t visited, uint32_t sessions,
                       const std::string& current, bool done) {
  Json payload = Json::object();
  payload["location"] = location;
  payload["visited"] = visited;
  payload["sessions"] = sessions;
  payload["current"] = current;
  payload["done"] = done;
  return payload;
}

}  // namespace

Json add_root_command(CommandContext& ctx) {
  std::string typed = ctx.args.text("path");
  std::string kind = ctx.args.text("kind");
  // A browser has no folder picker to make a new folder in: the page offers to make it instead.
  bool create = ctx.args.optional_boolean("create").value_or(false);
  if (kind != "library" && kind != "index") throw Error("kind must be library or index");
  LocationPlaces places = default_location_places();
  std::optional<fs::path> to_make = create ? folder_to_create(typed, places) : std::nullopt;
  std::string path = to_make ? to_make->native() : checked_user_folder(typed, places).native();
  RootRow root;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    // The same folder twice, by the same text or through a link, would be scanned twice and
    // its projects found in two places. The same path with another kind changes the kind.
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    for (const auto& other : list_root_rows(ctx.state.db)) {
      bool same_path = other.path == path;
      if ((same_path && other.kind == kind) || (!same_path && same_folder(other.path, path))) {
        throw Error("That folder is already in your library");
      }
      // A folder inside a library folder is scanned and organised with it already; inside a
      // folder that is only searched, it may still become a library folder of its own.
      std::error_code other_ec;
      fs::path other_real = fs::weakly_canonical(other.path, other_ec);
      bool inside = lies_inside(path, other.path) || (!ec && !other_ec && lies_inside(real, other_real));
      // Around a library folder, the same projects would be found twice, under two roots.
      bool around = lies_inside(other.path, path) || (!ec && !other_ec && lies_inside(other_real, real));
      if (around && !inside && other.kind == "library") {
        throw Error("That folder already holds a library folder, " + to_valid_utf8(other.path) +
                    ": add the folders beside it one by one, or remove it first");
      }
      if (!inside || same_path) continue;
      if (other.kind == "library") {
        throw Error("That folder is already inside your library, in " + to_valid_utf8(other.path));
      }
      if (kind == "index")
        throw Error("That folder is already searched, as part of " + to_valid_utf8(other.path));
    }
    // Backups kept inside a library folder would be scanned and backed up with the projects, the
    // same refusal as choosing a backup destination inside one.
    if (kind == "library") {
      for (const auto& target : read_backup_targets(ctx.state.db)) {
        std::error_code target_ec;
        fs::path target_real = fs::weakly_canonical(target, target_ec);
        if (lies_inside(target, path) || (!ec && !target_ec && lies_inside(target_real, real))) {
          throw Error("That folder holds your backup destination " + to_valid_utf8(target) +
                      ": backups there would be scanned and backed up with your projects. Choose a library "
                      "folder beside it, or another backup destination first");
        }
      }
    }
    if (to_make) {
      create_folder(*to_make);
      path = checked_user_folder(path, places).native();
    }
    allow_scans_under(path);
    root = insert_root(ctx.state.db, path, kind);
  }
  start_watcher(ctx.app);
  spawn_scan_thread(ctx.app, path, kind);
  return to_json(root);
}

Json remove_root_command(CommandContext& ctx) {
  int64_t id = ctx.args.integer("id");
  {
    std::lock_guard lock(ctx.state.db_mutex);
    if (!remove_root(ctx.state.db, id)) throw Error("That folder is no longer in your library");
  }
  start_watcher(ctx.app);
  emit_index_changed(ctx.app);
  return nullptr;
}

Json rescan_command(CommandContext& ctx) {
  // Every write of the scan would fail on a full disk: the caller hears it now, and the scan's
  // own failures reach the windows with "scan-finished".
  constexpr uint64_t kLeastFree = 1 << 20;
  std::optional<uint64_t> free = free_bytes(ctx.state.db_path.parent_path());
  if (free && *free < kLeastFree) {
    throw Error("The disk that holds Vellora's catalogue is full, so the folders can't be rescanned. " +
                free_another(kLeastFree - *free));
  }
  spawn_rescan_thread(ctx.app);
  return nullptr;
}

Json scan_locations_command(CommandContext& ctx) {
  std::vector<std::string> root_paths;
  try {
    std::lock_guard lock(ctx.state.db_mutex);
    for (const auto& root : list_root_rows(ctx.state.db)) root_paths.push_back(root.path);
  } catch (const std::exception& e) {
    // The places are still worth proposing; none is marked as indexed already.
    log_error("listing the roots for scan locations: ", e);
  }
  Json out = Json::array();
  for (const auto& location : scan_locations(default_location_places(), root_paths)) {
    out.push_back(scan_location_json(location));
  }
  return out;
}

Json cancel_scan_command(CommandContext& ctx) {
  ctx.state.discover_cancelled.store(true);
  return nullptr;
}

Json unignore_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  std::lock_guard lock(ctx.state.db_mutex);
  delete_ignored(ctx.state.db, path);
  return nullptr;
}

Json ignored_list_command(CommandContext& ctx) {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    paths = list_ignored(ctx.state.db);
  }
  Json list = Json::array();
  for (auto& path : paths) list.push_back(std::move(path));
  return list;
}

Json discover_command(CommandContext& ctx) {
  // Each folder is checked, and "~" expanded, before anything is registered or walked.
  std::vector<std::string> paths;
  LocationPlaces places = default_location_places();
  for (const auto& typed : ctx.args.texts("paths"))
    paths.push_back(checked_user_folder(typed, places).native());
  AppState& state = ctx.state;
  App& app = ctx.app;
  state.discover_cancelled.store(false);
  {
    std::lock_guard lock(state.db_mutex);
    std::vector<RootRow> roots = list_root_rows(state.db);
    for (const auto& path : paths) {
      bool covered = false;
      for (const auto& root : roots) covered = covered || lies_inside(path, root.path);
      allow_scans_under(path);
      if (!covered) insert_root(state.db, path, "index");
    }
  }
  start_watcher(app);

  Connection db = open_catalogue(state.db_path);
  int64_t generation = next_generation();
  uint64_t total = 0;
  for (const auto& location : paths) {
    auto last_event = std::chrono::steady_clock::now();
    ScanProgress progress = [&](uint64_t visited, uint32_t sessions, const fs::path& current) {
      auto now = std::chrono::steady_clock::now();
      if (now - last_event > kDiscoverProgressGap) {
        last_event = now;
        app.emit("discover-progress",
                 discover_progress(location, visited, sessions, path_text(current), false));
      }
      return !state.discover_cancelled.load();
    };
    ScanSummary summary = scan_root(db, location, generation, progress);
    if (summary.state == ScanState::failed) throw *summary.error;
    app.emit("discover-progress", discover_progress(location, 0, summary.sessions, "", true));
    total += summary.sessions;
    if (state.discover_cancelled.load()) break;
  }
  emit_index_changed(app);
  return static_cast<uint32_t>(total);
}

}  // namespace vellora
