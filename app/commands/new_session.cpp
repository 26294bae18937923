#include "app/commands/new_session.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/connections.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/live/open_session.h"
#include "app/live/resolve_live.h"
#include "app/protools/client.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/connect/audacity/audacity_pipe.h"
#include "core/connect/audacity/audacity_recent.h"
#include "core/library/index_path.h"
#include "core/records/folder_meta.h"
#include "core/templates/daw_templates.h"
#include "core/templates/session_files.h"
#include "platform/launch_app.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using audacity::AudacityPipe;

// How long a running REAPER is given to take a new project.
constexpr std::chrono::seconds kReaperOpenWait{4};

// Pro Tools' CreateSession command.
constexpr int32_t kCreateSessionCommand = 0;

// What an application's name starts with, per DAW, in the DAW table's order.
const std::array<std::vector<std::string_view>, kDawCount> kAppNamePrefixes = {{
    {"REAPER"},
    {"Pro Tools"},
    {"DaVinci Resolve"},
    {"Audacity"},
    {"Ardour", "Mixbus"},
    {"Ableton Live"},
    {"Studio One", "Studio Pro", "Fender Studio"},
    {"Cubase", "Nuendo"},
    {"Logic Pro"},
    {"FL Studio"},
    {"Bitwig Studio"},
    {"Adobe Audition"},
    {"GarageBand"},
}};

std::string display_name(Daw daw) {
  return std::string(daw_info(daw).name);
}

// The sentence the user reads when no session could be made without a starting session.
std::string needs_template_hint(Daw daw) {
  switch (daw) {
    case Daw::pro_tools:
      return "Open Pro Tools and Vellora creates the session there, or choose an empty Pro Tools session to "
             "copy.";
    case Daw::resolve:
      return "Open Resolve Studio and Vellora creates the project there, or choose an exported .drp to copy.";
    case Daw::audacity:
      return "Open Audacity (with mod-script-pipe on) and Vellora creates the project there, or choose an "
             "empty "
             "project to copy.";
    default:
      return "Choose an empty session of yours to start from; Vellora copies it for every new track from "
             "then on.";
  }
}

std::string file_message(std::string_view how, Daw daw) {
  std::string name = display_name(daw);
  if (how == kMadeFromTemplate) return "Started from your " + name + " template";
  if (how == kMadeGenerated) return "New " + name + " session";
  return "Started as a DAWproject file. Open it in " + name + " and save it as a " + name +
         " project in the same folder.";
}

std::string sample_rate_value(uint32_t rate) {
  switch (rate) {
    case 44100:
      return "SR_44100";
    case 88200:
      return "SR_88200";
    case 96000:
      return "SR_96000";
    case 176400:
      return "SR_176400";
    case 192000:
      return "SR_192000";
    default:
      return "SR_48000";
  }
}

std::string bit_depth_value(uint16_t bits) {
  if (bits == 16) return "Bit16";
  if (bits == 32) return "Bit32Float";
  return "Bit24";
}

// The project's folder and its own record, read under the shared catalogue connection.
struct ProjectFacts {
  fs::path folder;
  ProjectMeta meta;
};

ProjectFacts read_project(AppState& state, const std::string& id) {
  std::lock_guard lock(state.db_mutex);
  std::optional<ProjectRow> row;
  try {
    row = get_project_row(state.db, id);
  } catch (const Error& e) {
    throw Error(e.message());
  }
  if (!row) throw Error("Project not found");
  ProjectFacts facts{row->path, {}};
  try {
    facts.meta = read_project_meta(facts.folder);
  } catch (const Error& e) {
    throw Error(e.message());
  }
  return facts;
}

// The folder the session goes into, below the project. The record may come from another
// machine: a sessions or unit folder that is absolute or climbs out with ".." is refused, so no
// record can make sessions outside its project.
fs::path target_folder(const ProjectFacts& project, const std::optional<std::string>& unit_folder) {
  if (!is_safe_relative_path(project.meta.sessions_folder)) {
    throw Error("The project's sessions folder \"" + project.meta.sessions_folder +
                "\" lies outside the project, so no session was made");
  }
  fs::path relative = project.meta.sessions_folder;
  if (unit_folder) {
    if (!is_safe_relative_path(*unit_folder)) {
      throw Error("The folder \"" + *unit_folder + "\" lies outside the project, so no session was made");
    }
    relative /= *unit_folder;
  }
  return relative;
}

// Holds the Audacity pipe between new sessions; used only under the connections lock.
// The monitor's pipe to Audacity, shared with the live actions.
std::unique_ptr<AudacityPipe>& audacity_pipe_slot(ConnectionState& connections) {
  return connections.audacity_pipe;
}

std::string create_in_audacity(AppState& state, const fs::path& path) {
  std::lock_guard lock(state.connections_mutex);
  std::unique_ptr<AudacityPipe>& pipe = audacity_pipe_slot(*state.connections);
  if (!pipe) {
    try {
      pipe = audacity::open_audacity_pipe();
    } catch (const std::exception&) {
      throw Error(
          "Turn on mod-script-pipe in Audacity › Preferences › Modules so Vellora can create projects");
    }
  }
  // What Audacity's recent list names newest until it rewrites the list with the new project.
  std::string listed_before;
  if (auto home = home_dir().home) {
    if (auto before = find_audacity_project(*home, std::nullopt).path) listed_before = path_text(*before);
  }
  try {
    audacity::audacity_command(*pipe, "New:", audacity::kNewWait);
    audacity::audacity_command(
        *pipe, "SaveProject2: Filename=" + audacity::audacity_quote(path_text(path)) + " AddToHistory=1",
        audacity::kNewSaveWait);
  } catch (const Error& e) {
    // A pipe that failed once (Audacity quit or was restarted) is not used again: the next
    // session opens a fresh one.
    pipe.reset();
    throw Error(e.message());
  }
  expect_written_by_daw("Audacity", path);
  // Vellora saved it, so Audacity has this project in front: actions on it need no other word.
  remember_audacity_save(state.connections->audacity_saved, path, listed_before);
  return "Created in Audacity";
}

std::string create_in_resolve(AppState& state, const std::string& project_name, const fs::path& path) {
  std::lock_guard lock(state.connections_mutex);
  try {
    resolve_create_project(state.connections->resolve, project_name, path_text(path));
  } catch (const Error& e) {
    throw Error(e.message());
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  expect_written_by_daw("Resolve", path);
  return "Created “" + project_name + "” in Resolve";
}

void create_in_protools(AppState& state, const fs::path& folder, const std::string& name,
                        uint32_t sample_rate, uint16_t bit_depth) {
  protools::Body body = {
      {"session_name", name},
      {"session_location", path_text(folder)},
      {"create_from_template", false},
      {"file_type", "FT_WAVE"},
      {"sample_rate", sample_rate_value(sample_rate)},
      {"bit_depth", bit_depth_value(bit_depth)},
      {"input_output_settings", "IO_Last"},
      {"is_interleaved", true},
      {"is_cloud_project", false},
  };
  auto client = state.ptsl.lock();
  try {
    ptsl_send_command(*client, kCreateSessionCommand, body);
  } catch (const std::exception& e) {
    throw Error(protools_failure_text(e));
  }
}

}  // namespace

void open_in_daw(Daw daw, const std::optional<std::string>& file) {
  auto app = choose_application(installed_applications(application_search_folders()),
                                kAppNamePrefixes[static_cast<size_t>(daw)]);
  try {
    if (app) {
      launch_application(app->entry, file);
    } else if (file) {
      open_in_default_app(*file);
    } else {
      const std::string name = display_name(daw);
      throw Error("No desktop entry for " + name +
                  " was found on this computer, so Vellora can't start it. Install " + name +
                  ", or add a desktop entry for it to ~/.local/share/applications.");
    }
  } catch (const std::runtime_error& e) {
    throw Error(e.what());
  }
}

NewSessionResult new_session(App& app, const NewSessionRequest& request) {
  AppState& state = app.state();
  ProjectFacts project = read_project(state, request.project_id);
  const ProjectMeta& meta = project.meta;

  std::string base = meta.name;
  if (request.unit_folder) {
    const Unit* unit = nullptr;
    for (const auto& u : meta.units) {
      if (u.folder == *request.unit_folder) unit = &u;
      if (unit) break;
    }
    if (!unit) throw Error("Track not found");
    base = unit->name;
  }
  // As for a project's first sessions: a name starting with a dot would make a hidden file that
  // scans pass over.
  base = sanitize_visible_name(base);
  uint32_t sample_rate = meta.sample_rate.value_or(48000);
  uint16_t bit_depth = meta.bit_depth.value_or(24);

  std::optional<fs::path> template_path;
  if (request.template_path && !request.template_path->empty()) {
    template_path = fs::path(*request.template_path);
    // A relative path would be read from wherever Vellora happens to run.
    if (!template_path->is_absolute()) {
      throw Error("\"" + *request.template_path +
                  "\" is not a full path: choose the starting session by its whole path, starting with /");
    }
  } else if (auto stored = daw_templates_for(daw_templates_root(state.data_dir), daw_key(request.daw))) {
    template_path = fs::path(stored->path);
  }

  fs::path folder = project.folder / target_folder(project, request.unit_folder);
  make_folders(folder);

  NewSessionResult result;
  result.folder = path_text(folder);
  if (auto made = new_daw_session_file(folder, base, request.daw, template_path, sample_rate)) {
    result.path = path_text(made->path);
    result.how = made->how;
    result.message = made->waiting ? path_text(made->path.filename()) +
                                         " is already waiting in this folder. Open it in " +
                                         display_name(request.daw) + " and save it as a " +
                                         display_name(request.daw) + " project in the same folder."
                                   : file_message(made->how, request.daw);
  } else {
    std::string name = next_version_name(folder, base);
    bool running = false;
    bool protools_open = false;
    {
      std::lock_guard lock(state.live_mutex);
      const auto& keys = state.live->running;
      running = std::find(keys.begin(), keys.end(), daw_key(request.daw)) != keys.end();
      protools_open = state.live->protools.has_value();
    }
    if (request.daw == Daw::pro_tools && protools_open) {
      create_in_protools(state, folder, name, sample_rate, bit_depth);
      fs::path session = folder / name / (name + ".ptx");
      expect_written_by_daw("Pro Tools", session);
      result.path = path_text(session);
      result.how = "pro-tools";
      result.message = "Created in Pro Tools";
    } else if (request.daw == Daw::audacity && running) {
      fs::path path = folder / (name + ".aup3");
      result.message = create_in_audacity(state, path);
      result.path = path_text(path);
      result.how = "audacity";
    } else if (request.daw == Daw::resolve && running) {
      fs::path path = folder / (name + ".drp");
      result.message = create_in_resolve(state, meta.name, path);
      result.path = path_text(path);
      result.how = "resolve";
    } else {
      result.how = "needs-template";
      result.message = "Vellora can't write " + display_name(request.daw) + " files itself. " +
                       needs_template_hint(request.daw);
      return result;
    }
  }

  {
    std::lock_guard lock(state.db_mutex);
    try {
      index_path(state.db, *result.path, unix_now());
    } catch (const std::exception&) {
      // The folder watcher catalogues the new session when it sees it.
    }
  }
  emit_index_changed(app);

  bool made_by_daw =
      result.how != kMadeFromTemplate && result.how != kMadeGenerated && result.how != kMadeDawproject;
  if (made_by_daw) {
    result.opened = true;
  } else if (request.open) {
    // A REAPER that runs with its bridge takes the new project itself, as handing the file to the
    // running application does on the desktop; starting the application again would start a
    // second REAPER. It counts as opened only once the bridge reports that file open.
    ReaperOpenOutcome reaper;
    if (request.daw == Daw::reaper) reaper = open_in_running_reaper(state, *result.path, kReaperOpenWait);
    result.opened = reaper.how == ReaperOpen::opened;
    if (reaper.how == ReaperOpen::taken || reaper.how == ReaperOpen::refused) {
      if (!result.message.ends_with('.')) result.message += '.';
      result.message += " " + reaper.message;
    } else if (!result.opened) {
      try {
        open_in_daw(request.daw, *result.path);
        result.opened = true;
      } catch (const std::exception& e) {
        // The session is made and listed; the answer says why it isn't open.
        if (!result.message.ends_with('.')) result.message += '.';
        result.message += std::string(" ") + e.what();
      }
    }
  }
  return result;
}

Json new_session_json(const NewSessionResult& result) {
  Json out;
  out["path"] = result.path ? Json(*result.path) : Json(nullptr);
  out["how"] = result.how;
  out["message"] = result.message;
  out["folder"] = result.folder;
  out["opened"] = result.opened;
  return out;
}

Json new_session_command(CommandContext& ctx) {
  NewSessionRequest request;
  request.project_id = ctx.args.text("projectId");
  request.unit_folder = ctx.args.optional_text("unitFolder");
  std::string key = ctx.args.text("daw");
  request.template_path = ctx.args.optional_text("template");
  request.open = ctx.args.boolean("open");
  auto daw = daw_from_key(key);
  if (!daw) throw Error("Unknown DAW");
  request.daw = *daw;
  return new_session_json(new_session(ctx.app, request));
}

Json launch_daw_command(CommandContext& ctx) {
  auto daw = daw_from_key(ctx.args.text("daw"));
  if (!daw) throw Error("Unknown DAW");
  open_in_daw(*daw, std::nullopt);
  return nullptr;
}

}  // namespace vellora
