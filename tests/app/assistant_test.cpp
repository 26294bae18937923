// The floating assistant without a screen: where each mode goes on a monitor, which modifiers a
// shortcut holds, the presence tracker's decisions, a focus pass against scripted windows, and
// the commands' settings and registrations.
#include "app/commands/assistant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/dispatch/command_table.h"
#include "app/live/assistant_focus.h"
#include "app/live/live_state.h"
#include "app/shell/assistant_geometry.h"
#include "core/base/error.h"
#include "core/catalog/settings.h"
#include "platform/global_shortcut.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

// The size in each case is unscaled, while the position is in physical pixels with the scale
// applied. For the pill at scale 2, x is 2880 - 372*2 - 12*2 = 2112 and y is 88*2 = 176. The dot
// sits flush with the edge, so its x is 2880 - 34*2 = 2812. A monitor's own origin is added in:
// the panel's x is -1920 + 1920 - 372 - 12 = -384.
TEST(AssistantGeometry, PlacesEachModeAgainstTheMonitorsRightEdge) {
  struct Case {
    std::string mode;
    MonitorFrame monitor;
    PanelSize size;
    PhysicalPoint at;
  };
  const std::vector<Case> cases = {
      {"pill", {0, 0, 2880, 1800, 2}, {372, 72}, {2112, 176}},
      {"dot", {0, 0, 2880, 1800, 2}, {34, 56}, {2812, 176}},
      {"panel", {-1920, -300, 1920, 1080, 1}, {372, 600}, {-384, -212}},
      // Any other text is placed as the pill, with its margin.
      {"sideways", {0, 0, 1366, 768, 1}, {372, 72}, {982, 88}},
      {"", {0, 0, 1366, 768, 1}, {372, 72}, {982, 88}},
      // Fractional scales round halves away from zero.
      {"dot", {0, 0, 1001, 700, 1.25}, {34, 56}, {959, 110}},
      {"dot", {-1001, -0.5, 1, 700, 1.5}, {34, 56}, {-1051, 132}},
  };
  for (const auto& c : cases) {
    // The size depends on the mode alone, so the pill is 372 by 72 at scale 1 and at scale 2.
    EXPECT_EQ(assistant_panel_size(c.mode), c.size) << c.mode;
    PhysicalPoint at = assistant_panel_position(c.mode, c.monitor);
    EXPECT_EQ(at, c.at) << c.mode << " at " << c.monitor.x << "," << c.monitor.y << " scale "
                        << c.monitor.scale << " gave " << at.x << "," << at.y;
  }
  // Ties go away from zero on both sides. In the table, the dot at scale 1.25 lands on 1001 - 42.5
  // = 958.5 and becomes 959.
  EXPECT_EQ(to_pixel(2.5), 3);
  EXPECT_EQ(to_pixel(-2.5), -3);
  // Converting NaN or an out-of-range double straight to an integer is undefined in C++, so these
  // three lines pin a defined result: zero for NaN and the nearest int32_t limit for the rest.
  EXPECT_EQ(to_pixel(std::nan("")), 0);
  EXPECT_EQ(to_pixel(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(to_pixel(-1e12), std::numeric_limits<int32_t>::min());
}

// Option counts as Alt and Command as Super, names match in any letter case, and a key with no
// modifier still parses. Refusing a shortcut for lacking a modifier is left to the command, as the
// ShortcutSetting test shows.
TEST(ShortcutText, ReadsWhichModifiersAShortcutHolds) {
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"Control+Alt+Space", Shortcut::control | Shortcut::alt},
      {"Option+Command+KeyK", Shortcut::alt | Shortcut::super},
      {"Shift+KeyA", Shortcut::shift},
      {"control+shift+KeyA", Shortcut::control | Shortcut::shift},
      {"Super+Digit1", Shortcut::super},
      {"F5", 0},
  };
  for (const auto& [text, modifiers] : cases) {
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->modifiers, modifiers) << text;
  }
  // The accelerator is a second spelling of the same shortcut, with the aliases resolved,
  // modifiers in angle brackets and KeyK reduced to k.
  EXPECT_EQ(parse_shortcut("Option+Command+KeyK")->accelerator, "<Alt><Super>k");
  EXPECT_FALSE(parse_shortcut("Alt+Option+KeyK")) << "one modifier named twice";
}

// Readings for the tracker: the main window focused, or the producer elsewhere.
FocusReading in_main() {
  return {true, false, false, false, true};
}
FocusReading elsewhere() {
  return {false, false, false, false, false};
}

// The tracker remembers earlier passes, so a step depends on the order of readings. In the first
// case pass 1 is away but reports nothing, pass 2 is the second away in a row and leaves, and pass
// 3 stays silent because the leave was already reported.
TEST(PresenceTracker, LeavesAfterTwoPassesAwayAndComesBackAtOnce) {
  struct Case {
    std::string what;
    std::vector<FocusReading> passes;
    // Per pass: "" nothing, "L" leaves, "B" comes back.
    std::vector<std::string> steps;
    Presence end;
  };
  FocusReading minimized = elsewhere();
  // A hidden main window is proof enough of leaving, so this reading skips the wait for a second
  // pass.
  minimized.hidden = true;
  FocusReading dialog = elsewhere();
  // Focus has gone to one of the main window's own dialogs. Such passes don't count as away,
  // however many follow each other.
  dialog.dialog = true;
  FocusReading typing_in_panel = elsewhere();
  // Focus in the panel is neither a leave nor a return. After a leave, typing here must not report
  // a comeback, or the panel would be treated as the main window.
  typing_in_panel.assistant_focused = true;
  FocusReading panel_over_hidden_main = typing_in_panel;
  // Hidden outweighs the panel's focus: without this flag the same reading would leave the
  // producer present.
  panel_over_hidden_main.hidden = true;
  FocusReading no_answer = elsewhere();
  // An empty optional means the window gave no answer, which is different from false. Both focus
  // answers are cleared, and such passes must not add up to a leave.
  no_answer.main_focused = std::nullopt;
  no_answer.main_focused_again = std::nullopt;
  const std::vector<Case> cases = {
      {"working, then switching to the DAW",
       {in_main(), elsewhere(), elsewhere(), elsewhere()},
       {"", "", "L", ""},
       Presence::left},
      {"away at start", {elsewhere(), elsewhere()}, {"", "L"}, Presence::left},
      {"one pass away is not leaving",
       {in_main(), elsewhere(), in_main(), elsewhere(), in_main()},
       {"", "", "", "", ""},
       Presence::present},
      {"minimising leaves at once", {in_main(), minimized}, {"", "L"}, Presence::left},
      {"coming back",
       {in_main(), elsewhere(), elsewhere(), in_main()},
       {"", "", "L", "B"},
       Presence::present},
      {"a dialog of the main window",
       {in_main(), dialog, dialog, dialog},
       {"", "", "", ""},
       Presence::present},
      {"typing into the panel over the DAW",
       {in_main(), elsewhere(), elsewhere(), typing_in_panel, typing_in_panel, elsewhere(), elsewhere()},
       {"", "", "L", "", "", "", ""},
       Presence::left},
      {"the panel focused while the main window is minimised",
       {in_main(), panel_over_hidden_main},
       {"", "L"},
       Presence::left},
      {"unanswered focus questions are not leaving",
       {in_main(), no_answer, no_answer, no_answer},
       {"", "", "", ""},
       Presence::present},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh tracker, because its presence and its run of away passes would
    // otherwise carry over from the previous case.
    PresenceTracker tracker;
    for (size_t i = 0; i < c.passes.size(); ++i) {
      FocusStep step = tracker.pass(c.passes[i]);
      std::string got = step.leaves ? "L" : step.comes_back ? "B" : "";
      EXPECT_EQ(got, c.steps[i]) << c.what << ", pass " << i;
    }
    EXPECT_EQ(tracker.presence(), c.end) << c.what;
  }
}

// Coming forward is reported on the change to focused, not on each focused pass. An unanswered
// pass breaks the run too: after the failed reading, the last focused pass counts as coming
// forward again.
TEST(PresenceTracker, NotesTheMainWindowComingForward) {
  PresenceTracker tracker;
  std::vector<bool> forward;
  FocusReading failed = elsewhere();
  failed.main_focused = std::nullopt;
  for (const FocusReading& r : {in_main(), in_main(), elsewhere(), in_main(), failed, in_main()}) {
    forward.push_back(tracker.pass(r).main_came_forward);
  }
  EXPECT_EQ(forward, (std::vector<bool>{true, false, false, true, false, true}));
}

// Global shortcuts that register whatever is not in `taken`.
class ScriptedShortcuts : public GlobalShortcuts {
 public:
  void register_shortcut(std::string_view text) override {
    // The text thrown here ends up in parentheses inside the rejection that ShortcutSetting
    // expects, so changing it means changing that case.
    if (taken.count(std::string(text)) != 0) throw std::runtime_error("grabbed by another client");
    held.push_back(std::string(text));
  }
  void unregister_all() override { held.clear(); }
  std::vector<std::string> registered() const override { return held; }
  bool available() const override { return usable; }
  std::set<std::string> taken;
  std::vector<std::string> held;
  bool usable = true;
};

// Two windows whose answers the test sets, recording what is done to them.
class ScriptedWindows : public test::RecordingApp {
 public:
  using RecordingApp::RecordingApp;
  bool has_window(std::string_view) const override { return true; }
  std::optional<bool> window_focused(std::string_view label) override {
    // Any label other than main is answered as the assistant, here and in window_shown.
    return label == "main" ? main_focused : assistant_focused;
  }
  std::optional<bool> window_minimized(std::string_view label) override {
    return label == "main" && main_minimized;
  }
  std::optional<bool> window_shown(std::string_view label) override {
    // The main window counts as shown even while minimised, so minimising is visible to the code
    // under test only through window_minimized.
    return label == "main" ? true : assistant_shown;
  }
  void minimize_window(std::string_view label) override {
    // Minimising leaves main_focused as it was. A test that needs the focus gone as well has to
    // clear it itself.
    if (label == "main") main_minimized = true;
  }
  // One fixed monitor at scale 1 gives the positions expected below: the pill and panel at x 1366
  // - 372 - 12 = 982, the dot at x 1366 - 34 = 1332, and all of them at y 88.
  std::optional<MonitorFrame> assistant_monitor() override { return MonitorFrame{0, 0, 1366, 768, 1}; }
  void set_assistant_frame(PanelSize size, std::optional<PhysicalPoint> position) override {
    frame_size = size;
    frame_at = position;
  }
  void raise_assistant() override { assistant_shown = true; }
  void hide_assistant_window() override {
    // Hiding this way tells the page, whereas set_window_visible changes the same flag without an
    // event. Tests that read the event list depend on that difference.
    emit("assistant-visible", false, EventTarget::Assistant);
    assistant_shown = false;
  }
  void set_window_visible(std::string_view label, bool visible) override {
    if (label == "assistant") assistant_shown = visible;
  }
  GlobalShortcuts& shortcuts() override { return keys; }

  std::optional<bool> main_focused = true;
  std::optional<bool> assistant_focused = false;
  bool main_minimized = false;
  bool assistant_shown = false;
  PanelSize frame_size;
  std::optional<PhysicalPoint> frame_at;
  ScriptedShortcuts keys;
};

// Member order matters: the state opens its files inside dir and the app refers to the state, so
// they are built in that order and destroyed in reverse, with the folder going last.
struct Fixture {
  Fixture() : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1"), app(state) {}
  void store(std::string_view key, std::string_view value) {
    // The settings share the database connection with the commands, so the lock is taken for this
    // one access and released before a command runs.
    std::lock_guard lock(state.db_mutex);
    store_setting(state.db, key, value);
  }
  std::optional<std::string> setting(std::string_view key) {
    std::lock_guard lock(state.db_mutex);
    return read_setting(state.db, key);
  }
  // Runs a command's body as the dispatcher would, after reading its arguments; the
  // rejection's text, or the answer.
  Json call(std::string_view name, const nlohmann::json& payload = nlohmann::json::object()) {
    const CommandSpec* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    // Args is handed a pointer to the payload. The caller's temporary lives until the whole call
    // expression ends, which covers the command's body.
    Args args(name, &payload, spec->args);
    CommandContext ctx{args, state, app, "main"};
    try {
      return spec->body(ctx);
    } catch (const std::exception& e) {
      // A failure comes back as an object with the key "rejected", so a test can compare success
      // and refusal with the same equality check.
      return Json{{"rejected", error_text(e)}};
    }
  }
  test::TempDir dir;
  AppState state;
  ScriptedWindows app;
};

TEST(AssistantFocus, ShowsTheDotWhenTheProducerLeavesAndHidesItOnTheirReturn) {
  Fixture f;
  PresenceTracker tracker;
  // A fixed clock lets the stored front time be compared exactly.
  auto clock = [] { return int64_t{1'700'000'000'123}; };
  run_focus_pass(f.app, tracker, clock);
  // The first pass sees the main window come forward and stamps the time. That also sends the
  // live-changed event found at the head of the list below.
  EXPECT_EQ(copy_live_state(f.state).vellora_front_at, 1'700'000'000'123);

  f.app.main_focused = false;
  run_focus_pass(f.app, tracker, clock);
  EXPECT_FALSE(f.app.assistant_shown) << "one pass away is not leaving yet";
  run_focus_pass(f.app, tracker, clock);
  EXPECT_TRUE(f.app.assistant_shown);
  EXPECT_EQ(f.app.frame_size, (PanelSize{34, 56}));
  EXPECT_EQ(f.app.frame_at, (PhysicalPoint{1332, 88}));
  EXPECT_EQ(f.setting(setting_key::assistant_mode), "dot");
  // The list covers all three passes. The page learns its mode before it is told it is visible,
  // and the arrival comes last.
  EXPECT_EQ(f.app.events(), (std::vector<std::string>{"live-changed", "assistant-mode", "assistant-visible",
                                                      "assistant-arrive"}));

  f.app.main_focused = true;
  // Coming back takes a single pass, unlike leaving, which took two.
  run_focus_pass(f.app, tracker, clock);
  EXPECT_FALSE(f.app.assistant_shown);
  // The same event was also sent when the dot appeared, so the predicate picks out the one
  // carrying false.
  auto hidden = f.app.wait_for("assistant-visible", [](const Json& v) { return v == false; });
  EXPECT_TRUE(hidden);
}

TEST(AssistantFocus, LeavesTheAssistantAloneUnlessTheBehaviourIsAuto) {
  for (const char* behaviour : {"shortcut", "off"}) {
    Fixture f;
    f.store(setting_key::assistant_behaviour, behaviour);
    PresenceTracker tracker;
    f.app.main_focused = false;
    // Three passes are one more than a leave needs, so a missing dot can't be put down to too few
    // passes.
    for (int i = 0; i < 3; ++i) run_focus_pass(f.app, tracker, now_millis);
    // The tracker follows the producer whatever the behaviour is; the setting decides only whether
    // the pass acts on the step.
    EXPECT_EQ(tracker.presence(), Presence::left) << behaviour;
    EXPECT_FALSE(f.app.assistant_shown) << behaviour;
    EXPECT_TRUE(f.app.events().empty()) << behaviour;
  }
  // A dot already up (from the shortcut) is not shown again, and plays no arrival.
  Fixture f;
  // No behaviour is stored in this fixture, so the default, auto, applies and the leave would
  // normally show the dot.
  f.app.assistant_shown = true;
  f.app.main_focused = false;
  PresenceTracker tracker;
  for (int i = 0; i < 3; ++i) run_focus_pass(f.app, tracker, now_millis);
  EXPECT_TRUE(f.app.events().empty());
}

TEST(AssistantCommands, ModesAndShowing) {
  Fixture f;
  EXPECT_EQ(f.call("assistant_mode", {{"mode", "panel"}}), nullptr);
  EXPECT_EQ(f.app.frame_size, (PanelSize{372, 600}));
  EXPECT_EQ(f.app.frame_at, (PhysicalPoint{982, 88}));
  EXPECT_FALSE(f.app.assistant_shown) << "a new mode does not show the panel";
  EXPECT_EQ(f.setting(setting_key::assistant_mode), "panel");
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"assistant-mode"});

  // Showing starts from the pill even though panel was the stored mode, and it minimises the main
  // window to make way.
  EXPECT_EQ(f.call("show_assistant"), nullptr);
  EXPECT_TRUE(f.app.assistant_shown);
  EXPECT_TRUE(f.app.main_minimized);
  EXPECT_EQ(f.app.frame_size, (PanelSize{372, 72}));
  EXPECT_EQ(f.setting(setting_key::assistant_mode), "pill");
  EXPECT_EQ(f.call("hide_assistant"), nullptr);
  EXPECT_FALSE(f.app.assistant_shown);

  // The earlier show left this set. It is cleared so that the check after the refusal proves the
  // refused command did not minimise anything.
  f.app.main_minimized = false;
  f.store(setting_key::assistant_behaviour, "off");
  EXPECT_EQ(f.call("show_assistant"),
            (Json{{"rejected",
                   "The floating assistant is turned off. Turn it on in Settings › Floating assistant."}}));
  EXPECT_FALSE(f.app.assistant_shown);
  EXPECT_FALSE(f.app.main_minimized);

  EXPECT_EQ(f.call("dialog_state", {{"open", true}}), nullptr);
  EXPECT_TRUE(f.state.dialog_open.load());
  EXPECT_EQ(f.call("dialog_state", {{"open", false}}), nullptr);
  EXPECT_FALSE(f.state.dialog_open.load());
}

TEST(AssistantCommands, BehaviourSetting) {
  Fixture f;
  EXPECT_EQ(f.call("get_assistant_behaviour"), "auto");
  // Behaviour names are matched with their exact case, and a refused value must leave the setting
  // unwritten, so the default still holds.
  EXPECT_EQ(f.call("set_assistant_behaviour", {{"behaviour", "Auto"}}),
            (Json{{"rejected", "Unknown assistant setting: Auto"}}));
  EXPECT_FALSE(f.setting(setting_key::assistant_behaviour));

  f.app.assistant_shown = true;
  f.app.keys.held = {"Control+Alt+Space"};
  // Turning the assistant off takes effect at once: the keys are released, the visible panel is
  // hidden and the new behaviour is announced.
  EXPECT_EQ(f.call("set_assistant_behaviour", {{"behaviour", "off"}}), nullptr);
  EXPECT_TRUE(f.app.keys.held.empty());
  EXPECT_FALSE(f.app.assistant_shown);
  EXPECT_TRUE(f.app.wait_for("assistant-behaviour", [](const Json& v) { return v == "off"; }));

  EXPECT_EQ(f.call("set_assistant_behaviour", {{"behaviour", "shortcut"}}), nullptr);
  // Nothing was stored as a shortcut, so leaving "off" registers the default keys again.
  EXPECT_EQ(f.app.keys.held, std::vector<std::string>{"Control+Alt+Space"});
  EXPECT_EQ(f.call("get_assistant_behaviour"), "shortcut");
}

TEST(AssistantCommands, ShortcutSetting) {
  struct Case {
    std::string behaviour;
    // This is JSON rather than a string so that a case can send null, which asks for the default
    // shortcut.
    nlohmann::json shortcut;
    std::set<std::string> taken;
    // A string is an accepted shortcut and an object is a rejection. The announcement check
    // further down relies on that.
    Json answer;
    std::vector<std::string> held;
    std::optional<std::string> stored;
  };
  const std::string no_modifier =
      "Use at least one of Control, Alt or Super, so the shortcut doesn't get in the way of typing.";
  const std::vector<Case> cases = {
      {"auto", "Control+Shift+KeyA", {}, "Control+Shift+KeyA", {"Control+Shift+KeyA"}, "Control+Shift+KeyA"},
      {"auto", "Shift+KeyA", {}, {{"rejected", no_modifier}}, {"Super+KeyK"}, "Super+KeyK"},
      {"auto",
       "Control+Nope",
       {},
       {{"rejected", "\u201cControl+Nope\u201d isn't a shortcut Vellora can use"}},
       {"Super+KeyK"},
       "Super+KeyK"},
      // Reset.
      {"auto", nullptr, {}, "Control+Alt+Space", {"Control+Alt+Space"}, "Control+Alt+Space"},
      {"auto",
       "Control+KeyP",
       {"Control+KeyP"},
       {{"rejected",
         "Those keys are already taken by another app or the system (grabbed by another client). Try another "
         "combination."}},
       {"Super+KeyK"},
       "Super+KeyK"},
      // Turned off: kept and announced, registered once the assistant is turned on.
      {"off", "Alt+KeyJ", {}, "Alt+KeyJ", {}, "Alt+KeyJ"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.store(setting_key::assistant_behaviour, c.behaviour);
    f.store(setting_key::assistant_shortcut, "Super+KeyK");
    // The old shortcut starts out registered except when the assistant is off. Each rejected case
    // must end with it both held and stored, including the one where the new keys turn out to be
    // taken.
    if (c.behaviour != "off") f.app.keys.held = {"Super+KeyK"};
    f.app.keys.taken = c.taken;
    EXPECT_EQ(f.call("set_assistant_shortcut", {{"shortcut", c.shortcut}}), c.answer) << c.shortcut;
    EXPECT_EQ(f.app.keys.held, c.held) << c.shortcut;
    EXPECT_EQ(f.setting(setting_key::assistant_shortcut), c.stored) << c.shortcut;
    // A zero wait looks at what has already been recorded, so cases that expect no announcement
    // don't sit through a timeout.
    bool announced =
        f.app
            .wait_for(
                "assistant-shortcut", [](const Json&) { return true; }, std::chrono::milliseconds(0))
            .has_value();
    EXPECT_EQ(announced, c.answer.is_string()) << c.shortcut;
  }
  // Without a desktop session that can grab keys, the shortcut is kept for the next one.
  Fixture f;
  // The new shortcut is still accepted and stored when keys can't be grabbed, so reading it back
  // gives the new value instead of an error.
  f.app.keys.usable = false;
  EXPECT_EQ(f.call("set_assistant_shortcut", {{"shortcut", "Control+KeyJ"}}), "Control+KeyJ");
  EXPECT_EQ(f.call("get_assistant_shortcut"), "Control+KeyJ");
}

TEST(AssistantShortcut, StepsAsideOrTogglesThePill) {
  Fixture f;
  f.store(setting_key::assistant_behaviour, "shortcut");
  // With the main window in front, the press puts the pill up and minimises the main window in one
  // step.
  assistant_shortcut_pressed(f.app);
  EXPECT_TRUE(f.app.assistant_shown);
  EXPECT_TRUE(f.app.main_minimized);
  EXPECT_EQ(f.setting(setting_key::assistant_mode), "pill");
  // The main window is minimised now: the press hides the pill, without telling the page.
  f.app.main_focused = false;
  assistant_shortcut_pressed(f.app);
  EXPECT_FALSE(f.app.assistant_shown);
  // A third press shows the pill again, so with the main window out of the way the key is a plain
  // toggle.
  assistant_shortcut_pressed(f.app);
  EXPECT_TRUE(f.app.assistant_shown);

  Fixture auto_;
  // Under auto the press only minimises the main window. Showing the assistant is left to the next
  // focus pass, which treats a hidden main window as an immediate leave.
  assistant_shortcut_pressed(auto_.app);
  EXPECT_TRUE(auto_.app.main_minimized);
  EXPECT_FALSE(auto_.app.assistant_shown) << "the focus tracker brings the dot";

  Fixture off;
  off.store(setting_key::assistant_behaviour, "off");
  off.app.main_focused = false;
  // When the assistant is off, a press that still arrives must change nothing and send no event.
  assistant_shortcut_pressed(off.app);
  EXPECT_FALSE(off.app.assistant_shown);
  EXPECT_TRUE(off.app.events().empty());
}

}  // namespace
}  // namespace vellora
