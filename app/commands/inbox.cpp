#include "app/commands/inbox.h"

#include <array>

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/watch.h"
#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/inbox_table.h"
#include "core/catalog/settings.h"
#include "core/inbox/filing.h"
#include "core/inbox/listing.h"
#include "core/library/roots.h"

namespace vellora {

namespace {

// The `items` argument of inbox_file: every field required, other keys ignored.
std::vector<FileRequest> read_file_requests(const Args& args) {
  std::vector<FileRequest> requests;
  for (const auto& item : args.record("items")) {
    FileRequest request;
    const std::array<std::pair<const char*, std::string*>, 3> fields = {
        {{"path", &request.path}, {"projectId", &request.project_id}, {"subfolder", &request.subfolder}}};
    for (const auto& [key, into] : fields) {
      auto it = item.find(key);
      if (it == item.end()) throw args.invalid("items", std::string("missing field `") + key + "`");
      if (!it->is_string()) throw args.invalid("items", mismatch_text(*it, "a string"));
      *into = it->get<std::string>();
      if (into->find('\0') != std::string::npos) throw args.invalid("items", "text holds a NUL character");
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace

Json inbox_items_command(CommandContext& ctx) {
  std::vector<std::filesystem::path> folders = inbox_folders(ctx.state);
  Connection db = open_catalogue(ctx.state.db_path);
  Json out = Json::array();
  for (const auto& item : list_inbox_items(db, folders, unix_now())) out.push_back(to_json(item));
  return out;
}

Json inbox_get_folders_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& folder : inbox_folders(ctx.state)) out.push_back(path_text(folder));
  return out;
}

Json inbox_set_folders_command(CommandContext& ctx) {
  std::vector<std::string> stored;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    stored = read_inbox_folders(ctx.state.db);
  }
  std::vector<std::string> typed = ctx.args.texts("folders");
  LocationPlaces places = default_location_places();
  // A new folder that isn't there yet is made when the user asked for it.
  if (ctx.args.optional_boolean("create").value_or(false)) {
    create_new_folders(typed, stored, places, FolderUse::inbox);
  }
  std::string value = nlohmann::json(checked_folder_list(typed, stored, places, FolderUse::inbox)).dump();
  {
    std::lock_guard lock(ctx.state.db_mutex);
    store_setting(ctx.state.db, setting_key::inbox_folders, value);
  }
  start_watcher(ctx.app);
  ctx.app.emit("inbox-changed", nullptr);
  return nullptr;
}

Json inbox_ignore_command(CommandContext& ctx) {
  std::vector<std::string> paths = ctx.args.full_paths("paths");
  {
    std::lock_guard lock(ctx.state.db_mutex);
    for (const auto& path : paths) upsert_inbox(ctx.state.db, path, "ignored", std::nullopt, std::nullopt);
  }
  ctx.app.emit("inbox-changed", nullptr);
  return nullptr;
}

Json inbox_file_command(CommandContext& ctx) {
  std::vector<FileRequest> requests = read_file_requests(ctx.args);
  InboxMode mode = ctx.args.text("mode") == "copy" ? InboxMode::copy : InboxMode::move;
  std::vector<std::filesystem::path> inboxes = inbox_folders(ctx.state);
  InboxFileResult result;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    BusyGuard busy(ctx.state);
    result = file_inbox_items(*db, requests, mode, ctx.state.data_dir / "journal-backups", inboxes);
  }
  ctx.app.emit("inbox-changed", nullptr);
  emit_index_changed(ctx.app);
  return to_json(result);
}

}  // namespace vellora
