// Rendering in the DAW before a delivery: which DAW is asked, the render's name, Pro Tools'
// bounce request to the fake scripting server, and the refusals.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app_state.h"
#include "app/commands/deliver.h"
#include "app/live/live_state.h"
#include "core/base/clock.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/settings.h"
#include "core/deliver/daw_render.h"
#include "core/deliver/run.h"
#include "support/fake_ptsl_server.h"
#include "support/message_of.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::message_of;

constexpr const char* kId = "55555555-5555-4555-8555-555555555555";

TEST(DawRender, NamesAreUniqueInTheBounceFolder) {
  test::TempDir dir;
  EXPECT_EQ(render_base_name("/a/Highway_v12.rpp"), "Highway");
  EXPECT_EQ(render_base_name("/a/"), "");
  EXPECT_EQ(unique_render_name(dir / "missing", "Highway mix 2026-03-01", RenderMode::mix),
            "Highway mix 2026-03-01");
  test::write_file(dir / "HIGHWAY MIX 2026-03-01.mp3", "");
  test::write_file(dir / "Highway mix 2026-03-01 2.wav", "");
  test::write_file(dir / "Highway mix 2026-03-01 3", "");  // no extension: does not count
  EXPECT_EQ(unique_render_name(dir.path(), "Highway mix 2026-03-01", RenderMode::mix),
            "Highway mix 2026-03-01 3");
  EXPECT_EQ(unique_render_name(dir.path(), "Highway", RenderMode::stems), "Highway");
  test::write_file(dir / "highway - Bass.wav", "");
  EXPECT_EQ(unique_render_name(dir.path(), "Highway", RenderMode::stems), "Highway 2");

  EXPECT_EQ(render_file_lines("/a.wav\n/b.wav\r\n"), (std::vector<std::string>{"/a.wav", "/b.wav"}));
  EXPECT_EQ(render_file_lines("/a.wav\n\n/b.wav"), (std::vector<std::string>{"/a.wav", "", "/b.wav"}));
  EXPECT_TRUE(render_file_lines("").empty());

  struct Case {
    const char* setting;
    int type;
    const char* name;
  };
  for (const Case& c : {Case{"bus:Mix Bus", 2, "Mix Bus"}, Case{"output:Out 1-2", 1, "Out 1-2"},
                        Case{"Main", 1, "Main"}, Case{"bus:bus:output:X", 2, "X"}}) {
    auto source = bounce_source_from_setting(c.setting);
    EXPECT_EQ(source.type, c.type) << c.setting;
    EXPECT_EQ(source.name, c.name) << c.setting;
  }
  EXPECT_EQ(bounce_sample_rate(22050), 48000u);
  EXPECT_EQ(bounce_sample_rate(std::nullopt), 48000u);
  EXPECT_EQ(bounce_sample_rate(96000), 96000u);
}

struct Fixture {
  explicit Fixture(const std::string& address)
      : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), address), app(state) {
    state.ptsl.lock()->timings.poll_interval = 5ms;
    project = dir / "Album";
    ProjectMeta meta;
    meta.id = kId;
    meta.name = "Album";
    meta.sessions_folder = "Sessions";
    meta.created_at = "2025-01-01T00:00:00+00:00";
    upsert_project(state.db, project.string(), meta, 1);
  }
  test::TempDir dir;
  AppState state;
  test::RecordingApp app;
  fs::path project;
};

TEST(DeliverRender, ProToolsBouncesTheMixAndRefusesStems) {
  test::FakePtslServer server;
  Fixture f(server.address());
  EXPECT_EQ(
      message_of([&] { deliver_render(f.app, kId, false); }),
      "Open one of this project's sessions in REAPER (with the Vellora bridge) or Pro Tools, then render.");
  EXPECT_EQ(message_of([&] { deliver_render(f.app, "nope", false); }), "Project not found");

  // REAPER has a session of a neighbouring folder open ("Album 2"), Pro Tools one of this project.
  ReaperProject other;
  other.path = (f.dir / "Album 2" / "Mix.rpp").string();
  f.state.live->reaper = BridgeStatus{"1", 1, other, false};
  f.state.live->protools =
      ProToolsState{"Song", (f.project / "Song" / "Song_v3.ptx").string(), false, false, 22050};
  store_setting(f.state.db, setting_key::protools_mix_source, "bus:Mix Bus");
  server.play(test::FakeSession{(f.project / "Song" / "Song_v3.ptx").string(), {}, {}});

  EXPECT_NE(message_of([&] { deliver_render(f.app, kId, true); }).find("For stems from Pro Tools"),
            std::string::npos);
  auto files = deliver_render(f.app, kId, false);
  std::string name = "Song mix " + local_date_text();
  EXPECT_EQ(files, std::vector<std::string>{(f.project / "Bounces" / (name + ".wav")).string()});
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"index-changed"});
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().command, 28);
  auto body = nlohmann::json::parse(requests.back().body);
  EXPECT_EQ(body["file_name"], name);
  EXPECT_EQ(body["audio_info"]["sample_rate"], 48000);
  EXPECT_EQ(body["audio_info"]["bit_depth"], 3);
  EXPECT_EQ(body["mix_source_list"][0], (nlohmann::json{{"name", "Mix Bus"}, {"source_type", 2}}));
  EXPECT_EQ(body["location_info"]["directory"], (f.project / "Bounces").string());
  EXPECT_EQ(f.state.busy.load(), 0u);

  // A Pro Tools that says the bounce finished when nothing reached the folder.
  server.write_files(false);
  fs::path missing = f.project / "Bounces" / (name + " 2.wav");
  EXPECT_EQ(message_of([&] { deliver_render(f.app, kId, false); }),
            "Pro Tools said it finished, but " + missing.string() + " isn't there.");
  EXPECT_EQ(server.commands().back(), 28);
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"index-changed"});
  EXPECT_EQ(f.state.busy.load(), 0u);
}

TEST(DeliverRender, AnUnsavedReaperProjectIsRefusedBeforeAnythingIsSent) {
  Fixture f("127.0.0.1:1");
  ReaperProject mine;
  mine.path = (f.project / "Sessions" / "Mix.rpp").string();
  mine.dirty = true;
  f.state.live->reaper = BridgeStatus{"1", 1, mine, false};
  f.state.live->protools = ProToolsState{"Song", (f.project / "Song.ptx").string(), false, false, 48000};
  EXPECT_EQ(message_of([&] { deliver_render(f.app, kId, false); }),
            "Save the project in REAPER first, so the render matches what's on disk.");
  EXPECT_EQ(f.state.busy.load(), 0u);
  EXPECT_FALSE(fs::exists(f.state.bridge_dir / "commands") && !fs::is_empty(f.state.bridge_dir / "commands"));
}

}  // namespace
}  // namespace vellora
