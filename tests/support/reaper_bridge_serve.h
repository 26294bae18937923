#pragma once
// A HOME with a library of one catalogued project whose first unit is "01 Night Drive", and
// serve mode on it with the REAPER bridge installed into HOME/REAPER: where the tests of a
// running REAPER through serve mode begin.
//
//   ReaperBridgeServe s(kProjectId, {"Night Drive.rpp"});
//   ... more files under s.home ...
//   s.start();                                  // s.app, s.events, s.installed
//   StubReaper reaper(s.home / "stub", s.reaper_options(s.sessions / "Night Drive.rpp"));

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/records/folder_meta.h"
#include "support/reaper_stub.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {

class ReaperBridgeServe {
 public:
  // Writes the project (id `project_id`, units called `unit_label` when not empty) with the
  // REAPER sessions `session_names` in its unit's folder, and catalogues it.
  ReaperBridgeServe(std::string project_id, const std::vector<std::string>& session_names,
                    std::string unit_label = "")
      : project(home / "Library" / "Acme" / "Album"),
        sessions(project / "Sessions" / "01 Night Drive"),
        data(home / ".local" / "share" / "app.vellora.desktop") {
    ProjectMeta meta;
    meta.id = std::move(project_id);
    meta.name = "Album";
    meta.client = "Acme";
    meta.category = "Music";
    if (!unit_label.empty()) meta.unit_label = std::move(unit_label);
    meta.sessions_folder = "Sessions";
    meta.units = {{"01", "Night Drive", "Mixing", "01 Night Drive"}};
    meta.created_at = "2025-01-01T00:00:00+00:00";
    write_project_meta(project, meta);
    for (const std::string& name : session_names) write_file(sessions / name, "<REAPER_PROJECT\n>\n");
    std::filesystem::create_directories(data);
    auto db = open_catalogue(data / "index.sqlite");
    upsert_project(db, project.string(), meta, 1);
  }

  // Starts serve mode on the HOME, follows the main window's events and installs the bridge.
  void start() {
    std::filesystem::create_directories(home / "REAPER" / "Scripts");
    app = std::make_unique<ServeProcess>(ServeOptions{home.path(), {}});
    events = app->events();
    auto r = app->invoke("install_reaper_bridge", {{"resourceDir", (home / "REAPER").string()}});
    if (r.status != 200) throw std::runtime_error("install_reaper_bridge: " + r.body);
    installed = r.json();
  }

  // Options for a REAPER stand-in with `session` in front, whose start-up runs the bridge.
  StubReaperOptions reaper_options(const std::filesystem::path& session) const {
    StubReaperOptions options = with_project(session.string());
    options.startup = installed["startupPath"].get<std::string>();
    return options;
  }

  TempDir home;
  std::filesystem::path project, sessions, data;
  std::unique_ptr<ServeProcess> app;
  std::unique_ptr<EventStream> events;
  nlohmann::json installed;
};

}  // namespace vellora::test
