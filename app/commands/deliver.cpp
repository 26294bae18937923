#include "app/commands/deliver.h"

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/deliver/bounces.h"
#include "core/deliver/records.h"
#include "core/deliver/run.h"
#include "core/deliver/spec.h"

namespace vellora {

namespace {

// Marks the one delivery that may run, with its own stop flag, for as long as it runs.
class RunningDelivery {
 public:
  explicit RunningDelivery(AppState& state) : state_(state) {
    std::lock_guard lock(state_.delivery_mutex);
    if (state_.delivery_stop) throw Error("A delivery is already running; wait for it to finish or stop it");
    stop_ = std::make_shared<std::atomic<bool>>(false);
    state_.delivery_stop = stop_;
  }
  ~RunningDelivery() {
    std::lock_guard lock(state_.delivery_mutex);
    state_.delivery_stop.reset();
  }
  RunningDelivery(const RunningDelivery&) = delete;
  RunningDelivery& operator=(const RunningDelivery&) = delete;
  const std::atomic<bool>& stop() const { return *stop_; }

 private:
  AppState& state_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

std::string source_text(const nlohmann::json& o, const char* key, bool required) {
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw Error(std::string("missing field `") + key + "`");
    return "";
  }
  if (!it->is_string()) throw Error(mismatch_text(*it, "a string") + " for `" + key + "`");
  return it->get<std::string>();
}

std::vector<Source> read_sources(const Args& args) {
  std::vector<Source> sources;
  try {
    for (const nlohmann::json& o : args.record("sources")) {
      if (!o.is_object()) throw Error(mismatch_text(o, "struct Source"));
      Source s;
      s.path = source_text(o, "path", true);
      std::string kind = source_text(o, "kind", true);
      if (kind != "mix" && kind != "stem") {
        throw Error("unknown variant `" + kind + "`, expected `mix` or `stem`");
      }
      s.kind = kind == "stem" ? SourceKind::Stem : SourceKind::Mix;
      s.title = source_text(o, "title", true);
      s.number = source_text(o, "number", false);
      if (auto it = o.find("stem"); it != o.end() && !it->is_null()) {
        if (!it->is_string()) throw Error(mismatch_text(*it, "a string") + " for `stem`");
        s.stem = it->get<std::string>();
      }
      sources.push_back(std::move(s));
    }
  } catch (const Error& e) {
    throw args.invalid("sources", e.what());
  }
  return sources;
}

}  // namespace

Json deliver_info_json(const Mp3Info& info) {
  Json out = Json::object();
  out["mp3"] = info.available;
  out["lame"] = info.version ? Json(*info.version) : Json(nullptr);
  return out;
}

Json deliver_info_command(CommandContext&) {
  return deliver_info_json(mp3_info(load_lame()));
}

Json deliver_specs_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const Spec& spec : all_delivery_specs(ctx.state.data_dir)) out.push_back(spec_json(spec));
  return out;
}

Json deliver_save_spec_command(CommandContext& ctx) {
  Spec spec;
  try {
    spec = read_spec(ctx.args.record("spec"));
  } catch (const Error& e) {
    throw ctx.args.invalid("spec", e.what());
  }
  return spec_json(save_user_spec(ctx.state.data_dir, std::move(spec)));
}

Json deliver_delete_spec_command(CommandContext& ctx) {
  delete_user_spec(ctx.state.data_dir, ctx.args.text("id"));
  return nullptr;
}

Json deliver_run_command(CommandContext& ctx) {
  std::string project_id = ctx.args.text("projectId");
  std::string spec_id = ctx.args.text("specId");
  std::vector<Source> sources = read_sources(ctx.args);
  std::optional<Spec> spec;
  for (Spec& s : all_delivery_specs(ctx.state.data_dir)) {
    if (s.id == spec_id) {
      spec = std::move(s);
      break;
    }
  }
  if (!spec) throw Error("That spec no longer exists");

  RunningDelivery running(ctx.state);
  Delivery delivery;
  {
    UnfinishedWrite unfinished(ctx.state.data_dir);
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    BusyGuard busy(ctx.state);
    App& app = ctx.app;
    delivery = run_delivery(
        *db, project_id, *spec, sources, running.stop(),
        [&app](const DeliveryProgress& p) {
          Json payload;
          payload["done"] = p.done;
          payload["total"] = p.total;
          payload["current"] = p.current;
          app.emit("deliver-progress", payload);
        },
        &unfinished);
  }
  ctx.app.emit("deliveries-changed", nullptr);
  emit_index_changed(ctx.app);
  return to_json(delivery);
}

Json deliver_cancel_command(CommandContext& ctx) {
  std::lock_guard lock(ctx.state.delivery_mutex);
  if (ctx.state.delivery_stop) ctx.state.delivery_stop->store(true);
  return nullptr;
}

Json deliver_sources_command(CommandContext& ctx) {
  std::string project_id = ctx.args.text("projectId");
  PooledConnection db(ctx.state.pool, ctx.state.db_path);
  return to_json(find_bounces(*db, project_id));
}

Json deliveries_list_command(CommandContext& ctx) {
  std::optional<std::string> project_id = ctx.args.optional_text("projectId");
  PooledConnection db(ctx.state.pool, ctx.state.db_path);
  Json out = Json::array();
  for (const Delivery& d : list_delivery_records(*db, project_id)) out.push_back(to_json(d));
  return out;
}

Json deliveries_by_client_command(CommandContext& ctx) {
  std::vector<Delivery> deliveries;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    deliveries = list_delivery_records(*db, std::nullopt);
  }
  Json out = Json::array();
  for (const ClientDeliveries& group : group_by_client(std::move(deliveries))) out.push_back(to_json(group));
  return out;
}

Json delivery_set_status_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  std::string status = ctx.args.text("status");
  std::optional<std::string> note = ctx.args.optional_text("note");
  if (!is_delivery_status(status)) throw Error("Unknown status " + status);
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    change_delivery_status(*db, id, status, note, unix_now());
  }
  ctx.app.emit("deliveries-changed", nullptr);
  return nullptr;
}

Json delivery_delete_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    if (!delete_delivery(*db, id)) throw Error("No such delivery");
  }
  ctx.app.emit("deliveries-changed", nullptr);
  return nullptr;
}

}  // namespace vellora
