// Deliveries through serve mode on a project made here with sox-made bounces: finding the
// bounces, a full run checked by independent tools, the records, refusals, one run at a time
// and a stop that leaves nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/records/folder_meta.h"
#include "support/serve_harness.h"
#include "support/tools.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A path quoted for the shell (the paths here hold no single quote).
std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}

constexpr const char* kProjectId = "33333333-3333-4333-8333-333333333333";

void sox(const fs::path& out, const std::string& effects, int rate = 48000, int bits = 24) {
  fs::create_directories(out.parent_path());
  std::string cmd = "sox -n -r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c 2 " + q(out) +
                    " " + effects + " 2>&1";
  ASSERT_EQ(run_command(cmd).status, 0) << cmd;
}

// Integrated loudness as ffmpeg's EBU R128 filter measures it.
double ffmpeg_lufs(const std::string& path) {
  std::string out = run("ffmpeg -nostats -hide_banner -i " + q(path) +
                        " -filter_complex ebur128 -f null - 2>&1 | grep -E '^ +I: ' | tail -1");
  auto at = out.find("I:");
  return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + 2, nullptr);
}

class DeliverServe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"sox", "soxi", "ffprobe", "ffmpeg", "flac", "zipinfo"}) {
      if (!have(tool)) {
        missing_ = tool;
        return;
      }
    }
    home_ = new TempDir();
    project_ = home_->path() / "Library" / "Acme" / "Album";
    ProjectMeta meta;
    meta.id = kProjectId;
    meta.name = "Album";
    meta.client = "Acme";
    meta.category = "Music";
    meta.sessions_folder = "Sessions";
    meta.units = {{"01", "Night Drive", "Mixing", "01 Night Drive"}, {"02", "Dawn", "Mixing", "02 Dawn"}};
    meta.created_at = "2025-01-01T00:00:00+00:00";
    write_project_meta(project_, meta);
    fs::create_directories(project_ / "06_DELIVERY");
    sox(project_ / "Bounces" / "Night Drive.wav", "synth 4 sine 440 sine 660 fade 0.5 4 0.3 vol 0.3");
    sox(project_ / "Bounces" / "Stems" / "Night Drive Bass.wav", "synth 4 sine 110 fade 0.5 4 0.3 vol 0.2");
    sox(project_ / "Sessions" / "02 Dawn" / "Renders" / "Dawn.flac",
        "synth 3 pinknoise fade 0.5 3 0.3 vol 0.1", 44100, 16);
    // A mix reached through two searched folders ("Mixes" inside and the unit's "Mixdown").
    sox(project_ / "Sessions" / "02 Dawn" / "Mixdown" / "Dawn alt.wav", "synth 1 sine 300 vol 0.1");
    fs::create_directory_symlink(project_ / "Sessions" / "02 Dawn" / "Mixdown", project_ / "Mixes");
    // Long enough that a stop arrives while its first file is made.
    sox(home_->path() / "long" / "Long.wav", "synth 240 sine 440 fade 0.5 240 0.3 vol 0.3");
    write_file(home_->path() / "not audio.wav", "just text");

    fs::path data = home_->path() / ".local" / "share" / "app.vellora.desktop";
    fs::create_directories(data);
    auto db = open_catalogue(data / "index.sqlite");
    upsert_project(db, project_.string(), meta, 1);
    app_ = new ServeProcess(ServeOptions{home_->path(), {}});
  }
  static void TearDownTestSuite() {
    delete app_;
    delete home_;
  }
  void SetUp() override {
    ASSERT_TRUE(missing_.empty()) << missing_ << " is not installed (scripts/install-deps installs it)";
  }

  static json ok(std::string_view command, const json& args = json::object()) {
    auto r = app_->invoke(command, nlohmann::json(args));
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.status == 200 ? json::parse(r.body) : json();
  }
  static std::string rejected(std::string_view command, const json& args) {
    auto r = app_->invoke(command, nlohmann::json(args));
    EXPECT_EQ(r.status, 400) << command << ": " << r.body;
    return r.status == 400 ? json::parse(r.body).get<std::string>() : std::string();
  }
  static json source(const fs::path& path, const char* kind, const char* title, const char* number,
                     const json& stem = nullptr) {
    return {{"path", path.string()}, {"kind", kind}, {"title", title}, {"number", number}, {"stem", stem}};
  }
  json bounce_sources() {
    return json::array(
        {source(project_ / "Bounces" / "Night Drive.wav", "mix", "Night Drive", "01"),
         source(project_ / "Bounces" / "Stems" / "Night Drive Bass.wav", "stem", "Night Drive", "01", "Bass"),
         source(project_ / "Sessions" / "02 Dawn" / "Renders" / "Dawn.flac", "mix", "Dawn", "02")});
  }

  static inline std::string missing_;
  static inline TempDir* home_ = nullptr;
  static inline fs::path project_;
  static inline ServeProcess* app_ = nullptr;
};

TEST_F(DeliverServe, FindsTheBouncesOfEachUnit) {
  json report = ok("deliver_sources", {{"projectId", kProjectId}});
  EXPECT_EQ(report["deliverablesDir"], (project_ / "06_DELIVERY").string());
  EXPECT_EQ(report["bouncesDir"], (project_ / "Bounces").string());
  ASSERT_EQ(report["units"].size(), 2u);
  json night = report["units"][0];
  EXPECT_EQ(night["name"], "Night Drive");
  ASSERT_EQ(night["found"].size(), 2u);
  std::map<std::string, json> by_name;
  for (const auto& f : night["found"]) by_name[f["name"]] = f;
  EXPECT_EQ(by_name["Night Drive.wav"]["kind"], "mix");
  EXPECT_EQ(by_name["Night Drive.wav"]["stem"], nullptr);
  EXPECT_EQ(by_name["Night Drive.wav"]["sampleRate"], 48000);
  EXPECT_EQ(by_name["Night Drive.wav"]["bits"], 24);
  EXPECT_EQ(by_name["Night Drive Bass.wav"]["kind"], "stem");
  EXPECT_EQ(by_name["Night Drive Bass.wav"]["stem"], "Bass");
  json dawn = report["units"][1]["found"];
  std::vector<std::string> names;
  for (const auto& f : dawn) names.push_back(f["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Dawn alt.wav", "Dawn.flac"}));  // each once
  for (const auto& f : dawn) {
    if (f["name"] == "Dawn.flac") {
      EXPECT_EQ(f["seconds"], nullptr);
    }
  }
  EXPECT_EQ(rejected("deliver_sources", {{"projectId", "nope"}}), "Project not found");
}

TEST_F(DeliverServe, RunRecordsAndRefusals) {
  json spec = {
      {"id", ""},
      {"name", "Mixed bag"},
      {"items", json::array({{{"label", "R128"},
                              {"appliesTo", "all"},
                              {"format", "wav"},
                              {"sampleRate", 48000},
                              {"bits", 24},
                              {"loudness", {{"target", -23.0}, {"tolerance", 0.5}, {"normalize", true}}}},
                             {{"label", "CD"}, {"format", "flac"}, {"sampleRate", 44100}, {"bits", 16}},
                             {{"label", "MP3"}, {"format", "mp3"}, {"kbps", 192}}})},
      {"zip", true}};
  json saved = ok("deliver_save_spec", {{"spec", spec}});
  std::string spec_id = saved["id"];
  bool mp3 = ok("deliver_info")["mp3"].get<bool>();

  auto events = app_->events();
  auto r = app_->invoke("deliver_run", nlohmann::json({{"projectId", kProjectId},
                                                       {"specId", spec_id},
                                                       {"sources", nlohmann::json(bounce_sources())}}));
  ASSERT_TRUE(mp3) << "no MP3 encoder: libmp3lame0 is not installed (scripts/install-deps installs it): "
                   << r.body;
  ASSERT_EQ(r.status, 200) << r.body;
  json d = json::parse(r.body);
  EXPECT_EQ(d["status"], "ready");
  EXPECT_EQ(d["statusAt"], d["createdAt"]);
  EXPECT_EQ(d["note"], "");
  EXPECT_EQ(d["revision"], 1);
  EXPECT_EQ(d["client"], "Acme");
  fs::path folder = d["folder"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), project_ / "06_DELIVERY");
  EXPECT_EQ(folder.filename().string().substr(10), " Mixed bag r1");
  ASSERT_TRUE(events->wait_for("deliveries-changed"));
  ASSERT_TRUE(events->wait_for("index-changed"));

  // Progress: one event before each of the 7 pairs, then the sheet.
  std::vector<std::string> progress;
  for (const auto& e : events->received()) {
    if (e.name == "deliver-progress") {
      progress.push_back(std::to_string(e.payload["done"].get<int>()) + "/" +
                         std::to_string(e.payload["total"].get<int>()) + " " +
                         e.payload["current"].get<std::string>());
    }
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"0/7 Night Drive \u00b7 R128", "1/7 Night Drive \u00b7 CD",
                                                "2/7 Night Drive \u00b7 MP3", "3/7 Night Drive \u00b7 R128",
                                                "4/7 Dawn \u00b7 R128", "5/7 Dawn \u00b7 CD",
                                                "6/7 Dawn \u00b7 MP3", "7/7 Writing the delivery sheet"}));

  std::vector<std::string> names;
  int problems = 0;
  for (const auto& f : d["files"]) {
    names.push_back(f["name"]);
    problems += f["ok"].get<bool>() ? 0 : 1;
    std::string path = f["path"];
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    if (f["format"] == "WAV") {
      EXPECT_EQ(run("soxi -r " + q(path)), "48000");
      EXPECT_EQ(run("soxi -b " + q(path)), "24");
      EXPECT_NEAR(ffmpeg_lufs(path), -23.0, 0.5) << path;
      EXPECT_EQ(f["checks"][0]["label"], "Loudness");
      EXPECT_TRUE(f["checks"][0]["ok"].get<bool>()) << f.dump();
    } else if (f["format"] == "FLAC") {
      EXPECT_EQ(run_command("flac -s -t " + q(path) + " 2>&1").status, 0) << path;
      EXPECT_EQ(run("soxi -r " + q(path)), "44100");
      EXPECT_EQ(run("soxi -b " + q(path)), "16");
    } else {
      EXPECT_EQ(f["format"], "MP3");
      EXPECT_EQ(f["kbps"], 192);
      EXPECT_EQ(
          run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,bit_rate -of csv=p=0 " +
              q(path)),
          "mp3,192000");
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"01 Night Drive (R128).wav", "01 Night Drive (CD).flac",
                                      "01 Night Drive (MP3).mp3", "01 Night Drive - Bass (R128).wav",
                                      "02 Dawn (R128).wav", "02 Dawn (CD).flac", "02 Dawn (MP3).mp3"}));
  EXPECT_EQ(d["problems"], problems);
  EXPECT_EQ(d["sheet"], (folder / "Delivery sheet.txt").string());
  EXPECT_TRUE(fs::is_regular_file(folder / "Delivery sheet.csv"));
  fs::path zip = d["zip"].get<std::string>();
  EXPECT_EQ(zip, project_ / "06_DELIVERY" / "Album - Mixed bag r1.zip");
  EXPECT_EQ(run_command("zipinfo -1 " + q(zip)).out.substr(0, 25), "01 Night Drive (R128).wav");

  // Records: listed, moved, grouped by client, removed (files stay).
  json listed = ok("deliveries_list", {{"projectId", kProjectId}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], d);
  EXPECT_EQ(ok("deliveries_list", {{"projectId", nullptr}}).size(), 1u);
  EXPECT_EQ(ok("deliveries_list", {{"projectId", "other"}}), json::array());
  EXPECT_EQ(rejected("delivery_set_status", {{"id", d["id"]}, {"status", "Sent"}}), "Unknown status Sent");
  ok("delivery_set_status", {{"id", d["id"]}, {"status", "sent"}, {"note", "Mailed to Ann"}});
  ASSERT_TRUE(events->wait_for("deliveries-changed"));
  ok("delivery_set_status", {{"id", d["id"]}, {"status", "approved"}});
  json groups = ok("deliveries_by_client");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["client"], "Acme");
  EXPECT_EQ(groups[0]["deliveries"][0]["status"], "approved");
  EXPECT_EQ(groups[0]["deliveries"][0]["note"], "Mailed to Ann");

  // The next run of the same spec name is revision 2.
  json again =
      ok("deliver_run",
         {{"projectId", kProjectId}, {"specId", spec_id}, {"sources", json::array({bounce_sources()[0]})}});
  EXPECT_EQ(again["revision"], 2);
  EXPECT_EQ(again["zip"], (project_ / "06_DELIVERY" / "Album - Mixed bag r2.zip").string());

  ok("delivery_delete", {{"id", d["id"]}});
  EXPECT_EQ(rejected("delivery_set_status", {{"id", d["id"]}, {"status", "sent"}}), "No such delivery");
  EXPECT_EQ(rejected("delivery_delete", {{"id", d["id"]}}), "No such delivery");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ok("deliveries_list").size(), 1u);

  // Refusals before and during the run; none leaves a row or a folder.
  auto run_args = [&](const std::string& id, json sources) {
    return json{{"projectId", kProjectId}, {"specId", id}, {"sources", std::move(sources)}};
  };
  EXPECT_EQ(rejected("deliver_run", run_args("gone", bounce_sources())), "That spec no longer exists");
  EXPECT_EQ(rejected("deliver_run", run_args("cd", json::array())), "Choose at least one bounce to deliver");
  json numbered = bounce_sources()[0];
  numbered["number"] = 1;
  EXPECT_EQ(
      rejected("deliver_run", run_args("cd", json::array({numbered}))).rfind("invalid args `sources`", 0),
      0u);
  std::string text_file = (home_->path() / "not audio.wav").string();
  EXPECT_EQ(rejected("deliver_run", run_args("cd", json::array({source(text_file, "mix", "T", "")})))
                .rfind(text_file + " isn't an audio file Vellora can read (", 0),
            0u);
  json stems_only =
      ok("deliver_save_spec",
         {{"spec",
           {{"id", ""},
            {"name", "Stems only"},
            {"items", json::array({{{"label", "S"}, {"appliesTo", "stems"}, {"format", "wav"}}})}}}});
  EXPECT_EQ(rejected("deliver_run", run_args(stems_only["id"], json::array({bounce_sources()[0]}))),
            "This spec has nothing to make from the chosen bounces (it may want stems or mixes only)");
  EXPECT_EQ(ok("deliveries_list").size(), 1u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(project_ / "06_DELIVERY")) left.push_back(e.path().filename());
  EXPECT_EQ(left.size(), 4u);  // two folders, two packages
}

TEST_F(DeliverServe, OneRunAtATimeAndAStopLeavesNothing) {
  json long_source = source(home_->path() / "long" / "Long.wav", "mix", "Long", "09");
  json args = {{"projectId", kProjectId},
               {"specId", "ebu-r128"},
               {"sources", json::array({long_source, long_source, long_source})}};
  auto events = app_->events();
  HttpResult first;
  std::thread runner([&] {
    httplib::Client client("127.0.0.1", app_->port());
    client.set_read_timeout(std::chrono::seconds(300));
    auto res = client.Post("/invoke/deliver_run", {{"X-Vellora-Key", app_->key()}},
                           nlohmann::json(args).dump(), "application/json");
    if (res) first = {res->status, res->body, {}};
  });
  ASSERT_TRUE(events->wait_for("deliver-progress"));
  EXPECT_EQ(rejected("deliver_run", args), "A delivery is already running; wait for it to finish or stop it");
  ok("deliver_cancel");
  runner.join();
  EXPECT_EQ(first.status, 400);
  EXPECT_EQ(first.body, "\"Stopped\"");
  for (const auto& e : fs::directory_iterator(project_ / "06_DELIVERY")) {
    EXPECT_EQ(e.path().filename().string().find("Broadcast"), std::string::npos) << e.path();
  }
  for (const auto& d : ok("deliveries_list")) EXPECT_NE(d["spec"], "Broadcast (EBU R128)");
  // A stop with nothing running is harmless, and the next run goes ahead.
  ok("deliver_cancel");
  json done = ok(
      "deliver_run",
      {{"projectId", kProjectId}, {"specId", "ebu-r128"}, {"sources", json::array({bounce_sources()[0]})}});
  EXPECT_EQ(done["files"].size(), 1u);
}

}  // namespace
}  // namespace vellora::test
