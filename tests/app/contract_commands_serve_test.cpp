// Every command of the contract answers through serve mode with its own answer: a command whose
// body was dropped from the command table, or never listed there, is answered as unknown, and a
// body that is reached but answers otherwise than it should (another command's body, a
// refusal it shouldn't give) fails here by name.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "support/serve_harness.h"

namespace vellora {
namespace {

using nlohmann::json;
using test::ServeProcess;

// A value of the argument's type that its reader takes, so the call reaches the body.
json plausible(const json& arg) {
  static const json by_type = {{"text", ""},
                               {"texts", json::array()},
                               {"integer", 0},
                               {"unsigned", 0},
                               {"boolean", false},
                               {"record", json::object()},
                               {"records", json::array()},
                               {"items", json::array()},
                               {"textObject", json::object()}};
  const std::string type = arg.at("type");
  if (type == "choice") return arg.at("choices").at(0);
  return by_type.at(type);
}

// What a command answers, on a fresh data folder, to the call with its required arguments at
// `plausible` values: 200 with a result whose JSON text begins with `answer`, or 400 with
// `answer` as the whole refusal; or `while_a_daw_runs`, where there is one, when a DAW of this
// user is running (a real Audacity of another test). "{home}" stands for the program's HOME.
struct Answer {
  int status;
  std::string answer;
  std::string while_a_daw_runs = {};
};

const std::map<std::string, Answer> kAnswers = {
    {"daw_catalog", {200, R"([{"info":{"id":"reaper","key":"reaper","name":"REAPER")"}},
    {"get_project", {400, R"(Project not found)"}},
    {"import_to_project", {400, R"(Project not found)"}},
    {"list_projects", {200, R"([])"}},
    {"project_folders", {400, R"(Project not found)"}},
    {"search_sessions", {200, R"([])"}},
    {"session_notes", {200, R"([])"}},
    {"set_project_status",
     {400,
      R"(invalid args `status` for command `set_project_status`: unknown variant ``, expected `Active`, `On hold`, `Delivered`, or `Archived`)"}},
    {"set_unit_stage", {400, R"(Project not found)"}},
    {"add_note", {400, R"(invalid args `path` for command `add_note`: the path is empty)"}},
    {"add_root", {400, R"(kind must be library or index)"}},
    {"add_unit", {400, R"(Give it a name)"}},
    {"app_info", {200, R"({"version":")"}},
    {"get_settings", {200, R"({})"}},
    {"list_roots", {200, R"([])"}},
    {"open_path", {400, R"( is not a full path)"}},
    {"reveal_path", {400, R"( is not a full path)"}},
    {"set_setting", {400, R"(A setting needs a name)"}},
    {"set_theme", {400, R"(Theme must be dark, light or system)"}},
    {"parse_session", {400, R"(Not a project file this build can read)"}},
    {"cancel_scan", {200, R"(null)"}},
    {"discover", {200, R"(0)"}},
    {"ignored_list", {200, R"([])"}},
    {"inbox_file", {200, R"({"batchId":null,"filed":[],"errors":[]})"}},
    {"inbox_get_folders", {200, R"(["{home}/Downloads"])"}},
    {"inbox_ignore", {200, R"(null)"}},
    {"inbox_items", {200, R"([])"}},
    {"inbox_set_folders", {200, R"(null)"}},
    {"remove_root", {400, R"(That folder is no longer in your library)"}},
    {"rescan", {200, R"(null)"}},
    {"scan_locations", {200, R"([])"}},
    {"unignore", {200, R"(null)"}},
    {"backup_get_targets", {200, R"([])"}},
    {"backup_project", {400, R"(Project not found)"}},
    {"backup_set_targets", {200, R"(null)"}},
    {"backup_status", {200, R"([])"}},
    {"history_list", {200, R"([])"}},
    {"history_restore", {400, R"(Session not found)"}},
    {"journal_list", {200, R"([])"}},
    {"last_backups", {200, R"({})"}},
    {"media_gather", {400, R"( can't be read, so nothing was gathered: No such file or directory)"}},
    {"media_report",
     {400,
      R"(Gathering media works for REAPER sessions. For Ableton Live, use File › Collect All and Save.)"}},
    {"organize_apply",
     {200, R"({"batchId":null,"outcomes":[],"projectsCreated":0,"filesMoved":0,"filesCopied":0})"}},
    {"organize_candidates", {200, R"({"candidates":[],"organized":0,"loose":0})"}},
    {"undo_batch", {400, R"(That change is no longer in the history)"}},
    {"convert_project", {400, R"(Unknown source format)"}},
    {"convert_targets", {200, R"([])"}},
    {"protools_info", {200, R"({"running":)"}},
    {"protools_mix_sources", {400, R"(Open a session in Pro Tools first.)"}},
    {"protools_session_info",
     {400, R"(Open this session in Pro Tools to see its tracks, media and plug-ins.)"}},
    {"connections_info", {200, R"([{"daw":"ableton","running":)"}},
    {"detect_installed_daws", {200, R"([)"}},
    {"drop_on_assistant", {400, R"(Open a session first, then drop files here.)"}},
    {"install_ableton_script",
     {400,
      R"({home}/Music/Ableton/User Library doesn't exist. In Live: Settings › Library shows where your User Library is.)"}},
    {"install_reaper_bridge",
     {400,
      R"(REAPER's resource folder was not found at {home}/.config/REAPER. Open REAPER once, or choose the folder in Settings.)"}},
    {"launch_daw", {400, R"(Unknown DAW)"}},
    {"live_action",
     {400, R"(No DAW is connected. Open a session in your DAW, and connect it from Settings if you haven't.)",
      "Audacity can't do that."}},
    {"live_context", {200, R"({"reaper":)"}},
    {"open_session", {400, R"(That session no longer exists on disk)"}},
    {"reaper_action", {400, R"(Unknown REAPER action )"}},
    {"reaper_bridge_info",
     {200, R"({"installed":false,"connected":false,"resourceDir":"{home}/.config/REAPER")"}},
    {"set_ui_focus", {200, R"(null)"}},
    {"create_project",
     {400, R"(invalid args `input` for command `create_project`: missing field `root` at line 1 column 3)"}},
    {"daw_template_create_reaper",
     {400,
      R"(invalid args `spec` for command `daw_template_create_reaper`: missing field `sampleRate` at line 1 column 3)"}},
    {"daw_template_delete", {400, R"(Template not found)"}},
    {"daw_template_duplicate", {400, R"(Template not found)"}},
    {"daw_template_from_open", {400, R"(Open a saved session in REAPER or Pro Tools first.)"}},
    {"daw_template_import", {400, R"(That isn't a session file Vellora recognises)"}},
    {"daw_template_rename", {400, R"(Template not found)"}},
    {"daw_template_set_default", {400, R"(Template not found)"}},
    {"daw_template_update_reaper",
     {400,
      R"(invalid args `spec` for command `daw_template_update_reaper`: missing field `sampleRate` at line 1 column 3)"}},
    {"daw_templates_list", {200, R"([])"}},
    {"list_templates", {200, R"([{"id":"music-album","name":"Album or EP")"}},
    {"make_daw_template", {400, R"(Not a session file)"}},
    {"preview_project_folder",
     {400,
      R"(invalid args `input` for command `preview_project_folder`: missing field `root` at line 1 column 3)"}},
    {"new_session", {400, R"(Unknown DAW)"}},
    {"reaper_presets", {200, R"([["Band tracking",{"sampleRate":48000)"}},
    {"deliver_cancel", {200, R"(null)"}},
    {"deliver_delete_spec", {400, R"(That spec no longer exists)"}},
    {"deliver_info", {200, R"({"mp3":)"}},
    {"deliver_render", {400, R"(Project not found)"}},
    {"deliver_run", {400, R"(That spec no longer exists)"}},
    {"deliver_save_spec",
     {400, R"(invalid args `spec` for command `deliver_save_spec`: missing field `id`)"}},
    {"deliver_sources", {400, R"(Project not found)"}},
    {"deliver_specs", {200, R"([{"id":"streaming","name":"Streaming release")"}},
    {"deliveries_by_client", {200, R"([])"}},
    {"deliveries_list", {200, R"([])"}},
    {"delivery_delete", {400, R"(No such delivery)"}},
    {"delivery_set_status", {400, R"(Unknown status )"}},
    {"assistant_mode",
     {400,
      R"(invalid args `mode` for command `assistant_mode`: unknown variant ``, expected `pill`, `dot`, or `panel`)"}},
    {"dialog_state", {200, R"(null)"}},
    {"get_assistant_behaviour", {200, R"("auto")"}},
    {"get_assistant_shortcut", {200, R"("Control+Alt+Space")"}},
    {"hide_assistant", {200, R"(null)"}},
    {"set_assistant_behaviour", {400, R"(Unknown assistant setting: )"}},
    {"set_assistant_shortcut", {200, R"("Control+Alt+Space")"}},
    {"show_assistant", {200, R"(null)"}},
    {"show_main", {200, R"(null)"}},
};

std::string with_home(std::string text, const std::string& home) {
  for (size_t at = text.find("{home}"); at != std::string::npos; at = text.find("{home}", at + home.size())) {
    text.replace(at, 6, home);
  }
  return text;
}

TEST(ContractCommands, EveryCommandHasABodyThatAnswers) {
  std::ifstream in(std::string(VELLORA_SOURCE_DIR) + "/contract/commands.json");
  ASSERT_TRUE(in) << "contract/commands.json";
  const json contract = json::parse(in);
  ServeProcess app;
  const std::string home = app.home().string();
  std::set<std::string> called;
  for (const json& section : contract.at("sections")) {
    for (const json& command : section.at("commands")) {
      const std::string name = command.at("name");
      called.insert(name);
      json args = json::object();
      for (const json& arg : command.value("args", json::array())) {
        if (!arg.value("optional", false)) args[arg.at("key").get<std::string>()] = plausible(arg);
      }
      auto r = app.invoke(name, args);
      std::string said = r.status == 400 ? r.json().get<std::string>() : r.body;
      std::string seen = said;
      for (size_t at = seen.find(home); at != std::string::npos; at = seen.find(home))
        seen.replace(at, home.size(), "{home}");
      auto expected = kAnswers.find(name);
      if (expected == kAnswers.end()) {
        ADD_FAILURE() << "no expected answer for " << name << "; it answered:\n  {\"" << name << "\", {"
                      << r.status << ", R\"(" << (r.status == 400 ? seen : seen.substr(0, 100)) << ")\"}},";
        continue;
      }
      SCOPED_TRACE(name + " " + args.dump() + " answered " + std::to_string(r.status) + " " + r.body);
      EXPECT_EQ(r.status, expected->second.status);
      const std::string answer = with_home(expected->second.answer, home);
      if (r.status == 400) {
        if (expected->second.while_a_daw_runs.empty() || said != expected->second.while_a_daw_runs) {
          EXPECT_EQ(said, answer);
        }
      } else {
        EXPECT_EQ(said.substr(0, answer.size()), answer);
      }
    }
  }
  for (const auto& [name, answer] : kAnswers)
    EXPECT_TRUE(called.contains(name)) << name << " isn't a command of the contract";
}

}  // namespace
}  // namespace vellora
