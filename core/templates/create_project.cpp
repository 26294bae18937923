#include "core/templates/create_project.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/free_space.h"
#include "core/base/fsutil.h"
#include "core/base/json_pull.h"
#include "core/base/log.h"
#include "core/base/path_key.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/daw/daw.h"
#include "core/library/scan.h"
#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"
#include "core/records/project_templates.h"
#include "core/templates/session_files.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> optional_string(JsonPull& in, std::string_view what) {
  if (in.take_null()) return std::nullopt;
  return in.read_string(what);
}

// Folders a template names come from a file the user (or anyone) dropped into the templates
// folder: each must stay inside the project.
void check_template_folders(const Template& t) {
  std::vector<std::string> named = t.folders;
  named.push_back(t.sessions_folder);
  named.insert(named.end(), t.unit_subfolders.begin(), t.unit_subfolders.end());
  for (const auto& folder : named) {
    if (!is_safe_relative_path(folder)) {
      throw Error("The template " + t.id + " names the folder \"" + folder +
                  "\", which lies outside the project, so no project was created");
    }
  }
}

// The client folder and the project folder must each be one plain component below the root.
void check_project_folder(const fs::path& root, const fs::path& project) {
  auto plain = [](const fs::path& name) {
    std::string text = name.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
  };
  fs::path client = project.parent_path();
  if (root / client.filename() != client || client / project.filename() != project ||
      !plain(client.filename()) || !plain(project.filename())) {
    throw Error("The client or project name would lead outside the library folder");
  }
}

}  // namespace

CreateProjectInput parse_create_project_input(std::string_view text) {
  JsonPull in(text);
  CreateProjectInput input;
  std::set<std::string> seen;
  std::string key;
  in.begin_object();
  while (in.next_key(key)) {
    if (!seen.insert(key).second) in.fail("duplicate field `" + key + "`");
    if (key == "root") {
      input.root = in.read_string("root");
    } else if (key == "templateId") {
      input.template_id = in.read_string("templateId");
    } else if (key == "client") {
      input.client = in.read_string("client");
    } else if (key == "name") {
      input.name = in.read_string("name");
    } else if (key == "kind") {
      input.kind = optional_string(in, "kind");
    } else if (key == "due") {
      input.due = optional_string(in, "due");
    } else if (key == "sampleRate") {
      if (!in.take_null())
        input.sample_rate = static_cast<uint32_t>(in.read_unsigned("sampleRate", 4294967295ULL));
    } else if (key == "bitDepth") {
      if (!in.take_null()) input.bit_depth = static_cast<uint16_t>(in.read_unsigned("bitDepth", 65535));
    } else if (key == "frameRate") {
      input.frame_rate = optional_string(in, "frameRate");
    } else if (key == "loudness") {
      input.loudness = optional_string(in, "loudness");
    } else if (key == "units") {
      if (!in.take_null()) {
        in.begin_array();
        while (in.next_element()) input.units.push_back(in.read_string("units"));
      }
    } else if (key == "daw") {
      input.daw = optional_string(in, "daw");
    } else if (key == "dawTemplate") {
      input.daw_template = optional_string(in, "dawTemplate");
    } else {
      in.skip_value();
    }
  }
  for (const char* required : {"root", "templateId", "client", "name"}) {
    if (!seen.count(required)) in.fail(std::string("missing field `") + required + "`");
  }
  in.finish();
  return input;
}

namespace {

// The template, the trimmed names and the folder a request makes, checked before anything is made.
struct ProjectPlan {
  const Template* t = nullptr;
  std::string name;
  std::string client;
  ProjectFolderChoice folder;
};

ProjectPlan plan_project(const std::vector<Template>& templates, const CreateProjectInput& input) {
  ProjectPlan plan;
  for (const auto& t : templates) {
    if (t.id == input.template_id) {
      plan.t = &t;
      break;
    }
  }
  if (!plan.t) throw Error("Unknown template " + input.template_id);
  plan.name = trim(input.name);
  plan.client = trim(input.client);
  if (plan.name.empty()) throw Error("Give the project a name");
  if (plan.client.empty()) throw Error("Choose or type a client or artist");
  check_template_folders(*plan.t);
  // A relative root would put the project wherever the program happens to run.
  if (!input.root.is_absolute()) throw Error("Choose a library folder for the project");
  plan.folder = project_folder_choice(input.root, input.client, input.name, *plan.t, input.kind);
  check_project_folder(input.root, plan.folder.path);
  return plan;
}

// The folders, sessions, record and catalogue entry of a planned project.
CreatedProject make_project(const WithCatalogue& with_catalogue, const Template& t,
                            const CreateProjectInput& input, const ProjectPlan& plan,
                            const std::optional<fs::path>& session_template) {
  const std::string& name = plan.name;
  const std::string& client = plan.client;
  const fs::path& project = plan.folder.path;
  for (const auto& folder : t.folders) {
    fs::path at = project / folder;
    with_context("creating " + path_text(at), [&] { make_folders(at); });
  }
  fs::path sessions = project / t.sessions_folder;
  make_folders(sessions);

  std::optional<Daw> daw;
  if (input.daw) daw = daw_from_key(*input.daw);
  uint32_t sample_rate = input.sample_rate.value_or(t.default_sample_rate.value_or(48000));
  std::string first_stage = t.stages.empty() ? std::string("Active") : t.stages.front();

  std::vector<Unit> units;
  for (const auto& entry : input.units) {
    std::string unit_name = trim(entry);
    if (unit_name.empty()) continue;
    Unit unit;
    unit.number = unit_code(t.num_style, units.size() + 1);
    unit.name = unit_name;
    unit.stage = first_stage;
    unit.folder = unit.number + " " + sanitize_file_name(unit_name);
    fs::path unit_folder = sessions / unit.folder;
    make_folders(unit_folder);
    for (const auto& sub : t.unit_subfolders) make_folders(unit_folder / sub);
    if (daw)
      new_daw_session_file(unit_folder, sanitize_visible_name(unit_name), *daw, session_template,
                           sample_rate);
    units.push_back(std::move(unit));
  }
  if (daw && units.empty()) {
    new_daw_session_file(sessions, sanitize_visible_name(name), *daw, session_template, sample_rate);
  }

  ProjectMeta meta;
  meta.id = uuid_v4();
  meta.name = name;
  meta.client = client;
  meta.category = t.category;
  meta.kind = input.kind ? input.kind : t.kind;
  meta.status = "Active";
  if (input.due && !input.due->empty()) meta.due = input.due;
  meta.sample_rate = sample_rate;
  meta.bit_depth = input.bit_depth ? input.bit_depth : t.default_bit_depth;
  meta.frame_rate = input.frame_rate ? input.frame_rate : t.default_frame_rate;
  meta.loudness = input.loudness ? input.loudness : t.default_loudness;
  meta.template_id = t.id;
  meta.unit_label = t.unit_label;
  meta.sessions_folder = t.sessions_folder;
  meta.stages = t.stages;
  meta.units = std::move(units);
  if (daw) meta.daw = std::string(daw_key(*daw));
  meta.created_at = rfc3339_now();
  meta.notes = "";
  write_project_meta(project, meta);

  with_catalogue([&](Connection& db) {
    ScanSummary summary = scan_root(db, project, next_generation());
    if (summary.state == ScanState::failed) throw *summary.error;
  });
  return CreatedProject{meta.id, project};
}

bool anything_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// True when a file of the project (not the catalogue, whose own message says so already) found
// its disk full; the file system's words ("No space left on device") don't say which disk, nor
// what became of the half-made project.
bool found_disk_full(const std::exception& e) {
  const std::string text = error_text(e);
  if (text.starts_with("The disk that holds ")) return false;
  for (int code : {ENOSPC, EDQUOT}) {
    if (text.find(std::generic_category().message(code)) != std::string::npos) return true;
  }
  return false;
}

// Removes what a failed creation made under `made` and the catalogue rows it wrote.
void take_back(const WithCatalogue& with_catalogue, const fs::path& made, const fs::path& project) {
  std::error_code ec;
  fs::remove_all(made, ec);
  if (ec) log_line("taking back the half-made project " + path_text(made) + ": " + ec.message());
  try {
    with_catalogue([&](Connection& db) {
      prune_unseen(db, path_text(made), std::numeric_limits<int64_t>::max(), {});
      delete_project(db, path_text(project));
    });
  } catch (const std::exception& e) {
    // The rows name folders that are gone: the next scan drops them.
    log_error("forgetting the half-made project " + path_text(project), e);
  }
}

}  // namespace

ProjectFolderPreview preview_project_folder(const std::vector<Template>& templates,
                                            const CreateProjectInput& input) {
  ProjectPlan plan = plan_project(templates, input);
  return {plan.folder.path, plan.folder.taken};
}

CreatedProject create_project(Connection& db, const std::vector<Template>& templates,
                              const CreateProjectInput& input) {
  return create_project([&](const std::function<void(Connection&)>& work) { work(db); }, templates, input);
}

CreatedProject create_project(const WithCatalogue& with_catalogue, const std::vector<Template>& templates,
                              const CreateProjectInput& input) {
  ProjectPlan plan = plan_project(templates, input);
  const Template& t = *plan.t;
  const fs::path& project = plan.folder.path;
  // Every name made from the user's text is checked before the first folder is made: the
  // client and project folders, each unit's folder and its session file (".dawproject" is the
  // longest extension a new session gets).
  check_name_length(project.parent_path().filename().native());
  check_name_length(project.filename().native());
  uint64_t unit_count = 0;
  for (const auto& entry : input.units) {
    std::string unit_name = trim(entry);
    if (unit_name.empty()) continue;
    check_name_length(unit_code(t.num_style, ++unit_count) + " " + sanitize_file_name(unit_name));
    check_name_length(sanitize_file_name(unit_name) + ".dawproject");
  }

  std::optional<fs::path> session_template;
  if (input.daw_template && !input.daw_template->empty()) {
    session_template = fs::path(*input.daw_template);
    // Judged before anything is made, so a template that can't be copied leaves nothing behind.
    copyable_template(*session_template);
  }

  // The outermost folder this call makes (the client's when it is new, else the project's, or
  // the library's subfolder itself when that is new too): a failure takes it back whole, so a
  // retry finds the plain name free again. A folder that is there already (made meanwhile by
  // someone else) is never taken.
  std::optional<fs::path> made;
  if (!anything_at(project)) {
    made = project;
    for (fs::path up = project.parent_path(); up.has_relative_path() && !anything_at(up);
         up = up.parent_path()) {
      made = up;
    }
  }
  try {
    return make_project(with_catalogue, t, input, plan, session_template);
  } catch (const std::exception& e) {
    if (made) take_back(with_catalogue, *made, project);
    if (!found_disk_full(e)) throw;
    std::optional<uint64_t> free = free_bytes(input.root);
    throw Error("The disk that holds " + path_text(input.root) + " is full" +
                (free ? ": " + size_text(*free) + " are free" : "") +
                ". The project wasn't created, and nothing of it was kept. Free some space, then try again.");
  }
}

}  // namespace vellora
