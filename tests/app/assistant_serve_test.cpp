// The assistant's commands in serve mode, where its window is virtual: they answer as on the
// desktop and send the assistant page the same events.
#include <gtest/gtest.h>

#include "support/serve_harness.h"

namespace vellora {
namespace {

using nlohmann::json;
using test::ServeProcess;

TEST(AssistantServe, CommandsActOnTheVirtualPanelAndTellItsPage) {
  ServeProcess app;
  auto page = app.events("assistant");
  auto main = app.events("main");

  auto r = app.invoke("assistant_mode", {{"mode", "panel"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(page->wait_for("assistant-mode"), json("panel"));

  r = app.invoke("show_assistant");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(page->wait_for("assistant-mode"), json("pill"));
  EXPECT_EQ(page->wait_for("assistant-visible"), json(true));
  r = app.invoke("hide_assistant");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(page->wait_for("assistant-visible"), json(false));

  // Back to the main window, on the page the panel asked for; the panel goes away.
  r = app.invoke("show_main", {{"route", "settings"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(main->wait_for("navigate"), json("settings"));
  EXPECT_EQ(page->wait_for("assistant-visible"), json(false));

  // No desktop session grabs keys here: the shortcut is kept for the next one and answered.
  r = app.invoke("set_assistant_shortcut", {{"shortcut", "Control+KeyJ"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), "Control+KeyJ");
  EXPECT_EQ(main->wait_for("assistant-shortcut"), json("Control+KeyJ"));
  EXPECT_EQ(app.invoke("get_assistant_shortcut").json(), "Control+KeyJ");
  r = app.invoke("set_assistant_shortcut", {{"shortcut", "Shift+KeyA"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(),
            "Use at least one of Control, Alt or Super, so the shortcut doesn't get in the way of typing.");

  r = app.invoke("set_assistant_behaviour", {{"behaviour", "off"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(main->wait_for("assistant-behaviour"), json("off"));
  r = app.invoke("show_assistant");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), "The floating assistant is turned off. Turn it on in Settings › Floating assistant.");
  EXPECT_EQ(app.invoke("dialog_state", {{"open", true}}).status, 200);
}

}  // namespace
}  // namespace vellora
