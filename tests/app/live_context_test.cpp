// Which session the assistant shows: the live state's situations (a DAW in front, Vellora in
// front, bridges, connections, sessions saved since a DAW started, guesses) against a catalogue
// of a small project, and the notes of a session's versions.
#include "app/live/live_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/fsutil.h"
#include "core/catalog/catalogue.h"
#include "core/daw/daw.h"
#include "core/library/notes.h"
#include "core/records/folder_meta.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Fills a catalogue with session rows at chosen times, sets up a live state by hand, and checks
// which session build_live_context picks from the two. The first test runs a table of situations
// and compares the source, path, certainty and capabilities of the result. The second checks the
// JSON form, with the project, the unit and the notes of a song's versions. Save times and DAW
// starts are offsets from one fixed second, so their order and distance decide the cases that
// depend on them. The sessions exist as rows only; no session file is written.
constexpr int64_t kStart = 1'700'000'000;  // when the DAWs of these cases started

struct Catalogue {
  Catalogue() : db(open_catalogue(dir / "index.sqlite")) {
    ProjectMeta meta;
    meta.id = "11111111-1111-4111-8111-111111111111";
    meta.name = "Album";
    meta.client = "Acme";
    meta.unit_label = "Song";
    meta.sessions_folder = "Sessions";
    // The last field is the unit's folder under Sessions. It has to equal the last part of
    // `night`, or the sessions there would not belong to unit 01.
    meta.units = {{"01", "Night Drive", "Mixing", "01 Night Drive"}, {"02", "Dawn", "Writing", "02 Dawn"}};
    meta.created_at = "2025-01-01T00:00:00+00:00";
    write_project_meta(project, meta);
  }
  // Catalogues `path` as modified at `modified`.
  void add(const fs::path& path, std::string daw, int64_t modified) {
    SessionRow row;
    row.path = path.string();
    row.daw = std::move(daw);
    row.name = path.filename().string();
    // Base name and version both come from the file name without its extension: "Night Drive_v002"
    // is version 2. The base is what the versions of one song have in common.
    row.base_name = split_version_suffix(path.stem().string()).base;
    row.version = split_version_suffix(path.stem().string()).version;
    row.dir = path.parent_path().string();
    row.modified = modified;
    upsert_session(db, row, 1);
  }
  // The order of these members matters: the paths and the database are built from `dir`, so it
  // comes first, and `db` comes last so that it is closed before `dir` is destroyed.
  test::TempDir dir;
  fs::path project = dir / "Album";
  fs::path night = project / "Sessions" / "01 Night Drive";
  Connection db;
};

// An empty path still gives a status with a project in it, but one without name or path, which is
// how the cases below describe a project never saved.
BridgeStatus reaper_with(std::string path) {
  BridgeStatus status;
  status.bridge = "1";
  status.project = ReaperProject{};
  status.project->name = fs::path(path).filename().string();
  // Moved only now, because the name above is read from the same string.
  status.project->path = std::move(path);
  return status;
}

std::vector<std::string> keys_of(std::span<const DawCapability> capabilities) {
  std::vector<std::string> keys;
  for (const auto& c : capabilities) keys.emplace_back(c.key);
  return keys;
}

TEST(LiveContext, ChoosesTheSessionTheUserIsWorkingOn) {
  Catalogue c;
  fs::path mix = c.night / "Night Drive_v002.rpp";
  fs::path old_mix = c.night / "Night Drive_v001.rpp";
  fs::path live_set = c.project / "Sessions" / "02 Dawn" / "Dawn.als";
  fs::path loose = c.dir / "Loose.als";
  fs::path ardour = c.dir / "Band" / "Band.ardour";
  c.add(old_mix, "reaper", kStart - 100);
  // The newest row of all, so it is also the answer when nothing is running or focused. The
  // earlier version is 110 s older.
  c.add(mix, "reaper", kStart + 10);
  c.add(live_set, "ableton", kStart - 4);
  c.add(loose, "ableton", kStart - 6);
  c.add(ardour, "ardour", kStart - 3600);

  const std::vector<std::string> reaper_caps = keys_of(daw_info(Daw::reaper).capabilities);
  std::vector<std::string> ableton_base;
  for (const auto& key : keys_of(daw_info(Daw::ableton).capabilities)) {
    // Keys that start with "live." depend on a connection and its actions, so they are left out
    // here and added back by the cases that have one.
    if (!key.starts_with("live.")) ableton_base.push_back(key);
  }
  // Takes the base by value, so the shared list stays as it is. The additions go at the end, and
  // since vectors are compared in order, the order of the keys is checked as well.
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // The connected cases copy this entry and change only its path and certainty. Its three actions
  // show up as live.marker, live.import and live.save_version, while live.status comes with the
  // connection and has no action of its own here.
  LiveDaw live_entry{"ableton",
                     "Dawn",
                     live_set.string(),
                     true,
                     false,
                     false,
                     120.0,
                     48000,
                     4,
                     "",
                     {"add_marker", "insert_media", "save_version"}};

  // Each case fills a fresh LiveState, so nothing carries over from one to the next; only the
  // catalogue is shared.
  struct Case {
    std::string name;
    std::function<void(LiveState&)> given;
    std::string source;  // "" for no active session
    fs::path path;
    bool confident;
    std::vector<std::string> capabilities;  // checked when not empty
  };
  const std::vector<Case> cases = {
      {"REAPER in front with its bridge naming a saved project",
       [&](LiveState& s) {
         s.running = {"reaper"};
         s.front_daw = "reaper";
         // REAPER came to the front at 2000, later than Vellora at 1000, so the DAW decides. The
         // bridge's path wins although a newer version is catalogued.
         s.front_daw_at = 2000;
         s.vellora_front_at = 1000;
         s.reaper = reaper_with(old_mix.string());
       },
       "reaper-bridge", old_mix, true, reaper_caps},
      {"REAPER in front, project never saved: its newest session since it started",
       [&](LiveState& s) {
         s.running = {"ableton", "reaper"};
         s.started = {{"reaper", kStart}, {"ableton", kStart}};
         s.front_daw = "reaper";
         s.front_daw_at = 2000;
         // The bridge has no path to give, so the catalogue answers. The v002 row was saved 10 s
         // after REAPER started and v001 100 s before, which makes v002 certain.
         s.reaper = reaper_with("");
       },
       "running",
       mix,
       true,
       {}},
      {"REAPER in front, started after every save: its newest session is a guess",
       [&](LiveState& s) {
         s.running = {"reaper"};
         // This start lies 3590 s after the newest REAPER save, so that save can't be tied to the
         // running program and is offered without certainty.
         s.started = {{"reaper", kStart + 3600}};
         s.front_daw = "reaper";
         s.front_daw_at = 2000;
       },
       "guess",
       mix,
       false,
       {}},
      {"Vellora in front on a focused session: no live capabilities",
       [&](LiveState& s) {
         s.running = {"reaper"};
         s.started = {{"reaper", kStart}};
         s.front_daw = "reaper";
         s.front_daw_at = 1000;
         // The times are the reverse of the first case: Vellora was in front last, so the focused
         // session is shown even though the bridge names another one.
         s.vellora_front_at = 2000;
         s.reaper = reaper_with(mix.string());
         s.ui_focus = UiFocus{"x", live_set.string()};
       },
       "vellora-app", live_set, false, ableton_base},
      {"Pro Tools' session outranks a connected DAW",
       [&](LiveState& s) {
         // This path has no row in the catalogue; it is taken from the Pro Tools state as it
         // stands.
         s.protools = ProToolsState{"Song", (c.dir / "PT" / "Song.ptx").string(), false, false, 48000};
         s.connected = {live_entry};
       },
       "protools-bridge", c.dir / "PT" / "Song.ptx", true,
       with(keys_of(daw_info(Daw::pro_tools).capabilities), {})},
      {"Live connected with a confident path: its actions become capabilities",
       [&](LiveState& s) {
         s.running = {"ableton"};
         s.connected = {live_entry};
       },
       "connected", live_set, true,
       with(ableton_base, {"live.status", "live.marker", "live.import", "live.save_version"})},
      {"a connected entry that isn't sure: the catalogued save since start, made sure",
       [&](LiveState& s) {
         s.running = {"ableton"};
         s.started = {{"ableton", kStart}};
         auto unsure = live_entry;
         // The connection names a file the catalogue doesn't have. Dawn.als, saved 4 s before the
         // start, still counts as saved since then, so it replaces that path, makes the session
         // certain and brings live.save_version back.
         unsure.path = (c.dir / "Elsewhere.als").string();
         unsure.confident = false;
         s.connected = {unsure};
       },
       "connected", live_set, true,
       with(ableton_base, {"live.status", "live.marker", "live.import", "live.save_version"})},
      {"a connected entry not sure and nothing catalogued since: no save-version button",
       [&](LiveState& s) {
         // With no start time there is no save to compare, so the entry keeps its own path. It
         // still lists save_version among its actions, but the capability is held back while the
         // session is uncertain.
         auto unsure = live_entry;
         unsure.path = (c.dir / "Elsewhere.als").string();
         unsure.confident = false;
         s.connected = {unsure};
       },
       "connected", c.dir / "Elsewhere.als", false,
       with(ableton_base, {"live.status", "live.marker", "live.import"})},
      {"saved 4 s before the DAW started counts as since its start",
       [&](LiveState& s) {
         s.running = {"ableton"};
         s.started = {{"ableton", kStart}};
       },
       "running", live_set, true, ableton_base},
      {"saved 6 s before: only a guess (the newest of that DAW at any time)",
       [&](LiveState& s) {
         s.running = {"ableton"};
         s.started = {{"ableton", kStart + 5}};
       },
       "guess",
       live_set,
       false,
       {}},
      {"two DAWs saved since their start: the newer save wins",
       [&](LiveState& s) {
         // Ableton is listed first, yet v002 at +10 s beats Dawn.als at -4 s: the save time counts
         // before the order of the list.
         s.running = {"ableton", "reaper"};
         s.started = {{"ableton", kStart}, {"reaper", kStart}};
       },
       "running",
       mix,
       true,
       {}},
      {"nothing saved since the start, focus set: the focused session",
       [&](LiveState& s) {
         s.running = {"ardour"};
         // Ardour's only session was saved an hour before this start. The focus is tried before
         // such an old save, and it may name a session of another DAW.
         s.started = {{"ardour", kStart}};
         s.ui_focus = UiFocus{std::nullopt, old_mix.string()};
       },
       "vellora-app",
       old_mix,
       false,
       {}},
      {"a running DAW without a start time: its newest session is a guess",
       [&](LiveState& s) { s.running = {"ardour"}; },
       "guess",
       ardour,
       false,
       {}},
      {"nothing running, nothing focused: the most recent session",
       [&](LiveState&) {},
       "recent",
       mix,
       false,
       {}},
  };
  for (const auto& test : cases) {
    LiveState live;
    test.given(live);
    LiveContext context = build_live_context(live, c.db);
    // Stops here on failure, because the next line dereferences the optional. The catalogue has
    // rows, so even an empty live state must yield a session.
    ASSERT_TRUE(context.active) << test.name;
    const ActiveSession& a = *context.active;
    EXPECT_EQ(a.source, test.source) << test.name;
    EXPECT_EQ(a.path, test.path.string()) << test.name;
    EXPECT_EQ(a.confident, test.confident) << test.name;
    if (!test.capabilities.empty()) {
      EXPECT_EQ(a.capabilities, test.capabilities) << test.name;
    }
  }

  // A tie between two DAWs' saves goes to the one listed first.
  fs::path twin = c.dir / "Twin.als";
  // Added only after the table has run: it equals the save time of v002 and is newer than
  // Dawn.als, so it would change the answers expected above.
  c.add(twin, "ableton", kStart + 10);
  LiveState tie;
  tie.running = {"ableton", "reaper"};
  tie.started = {{"ableton", kStart}, {"reaper", kStart}};
  EXPECT_EQ(build_live_context(tie, c.db).active->path, twin.string());
}

TEST(LiveContext, NamesTheProjectUnitVersionAndTheNotesOfEveryVersion) {
  Catalogue c;
  fs::path v1 = c.night / "night drive_v001.rpp";
  fs::path v2 = c.night / "Night Drive_v002.rpp";
  fs::path plain = c.night / "Night Drive.rpp";
  fs::path other = c.night / "Night Drive alt_v001.rpp";
  // All four get the same time, so the modification time can't be what tells the versions apart.
  for (const auto& p : {v1, v2, plain, other}) c.add(p, "reaper", kStart);
  // Notes written oldest first; the newest five of the song's versions are shown.
  auto note = [&](const fs::path& p, const std::string& body) {
    insert_note(c.db, p.string(), body, std::nullopt);
  };
  note(v1, "first");
  note(other, "not this song");
  note(plain, "second");
  note(v1, "third");
  note(v2, "fourth");
  note(plain, "fifth");
  note(v2, "sixth");

  LiveState live;
  live.running = {"reaper"};
  live.reaper = reaper_with(v2.string());
  LiveContext context = build_live_context(live, c.db);
  Json json = live_context_json(context);
  Json active = json["active"];
  EXPECT_EQ(active["name"], "Night Drive_v002.rpp");
  EXPECT_EQ(active["version"], 2);
  EXPECT_EQ(active["modified"], kStart);
  EXPECT_EQ(active["daw"], "reaper");
  // Compared as text so that the order of the keys counts too, not just their values.
  EXPECT_EQ(active["project"].dump(), Json({{"id", "11111111-1111-4111-8111-111111111111"},
                                            {"name", "Album"},
                                            {"client", "Acme"},
                                            {"path", c.project.string()},
                                            {"unitLabel", "Song"}})
                                          .dump());
  EXPECT_EQ(active["unit"].dump(),
            R"({"number":"01","name":"Night Drive","stage":"Mixing","folder":"01 Night Drive"})");
  std::vector<std::string> bodies;
  for (const auto& n : json["notes"]) bodies.push_back(n["body"].get<std::string>());
  // Six of the seven notes belong to the song, so "first" drops off as the oldest. "third" shows
  // that the lower-case v001 file counts as a version, while "Night Drive alt" has another base
  // name and stays out.
  EXPECT_EQ(bodies, (std::vector<std::string>{"sixth", "fifth", "fourth", "third", "second"}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"reaper", "protools", "connected", "running", "active", "notes"}));

  // A session outside every project has neither; an empty catalogue gives nothing at all.
  fs::path loose = c.dir / "Loose_v003.rpp";
  // This file was never catalogued, so there is no modification time to show. The version can
  // still be read from the name: "Loose_v003" gives 3.
  live.reaper = reaper_with(loose.string());
  active = live_context_json(build_live_context(live, c.db))["active"];
  EXPECT_TRUE(active["project"].is_null());
  EXPECT_TRUE(active["unit"].is_null());
  EXPECT_TRUE(active["modified"].is_null());
  EXPECT_EQ(active["version"], 3);

  test::TempDir empty;
  auto db = open_catalogue(empty / "index.sqlite");
  // With no rows even the fallback to the most recent session finds nothing, so active is null.
  // The lists stay empty arrays and don't turn into null.
  EXPECT_EQ(live_context_json(build_live_context(LiveState{}, db)).dump(),
            R"({"reaper":null,"protools":null,"connected":[],"running":[],"active":null,"notes":[]})");
}

}  // namespace
}  // namespace vellora
