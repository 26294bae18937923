/*
 * Checks that settings survive storage as text and that the typed readers turn that text into
 * usable values, with a temporary database and a temporary HOME. HOME is redirected before each
 * test body because several defaults are paths below it. A reader looks up its key, checks the
 * form of the text and falls back to a default when the value is missing or malformed. The plain
 * lookup throws on a database error, whereas the readers tested for that case treat the value as
 * absent.
 */
#include "core/catalog/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/catalog/catalogue.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<test::TempDir>();
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the variable changes.
    old_home_ = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
    setenv("HOME", home_->path().c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
  }
  std::filesystem::path home() const { return home_->path(); }

  test::TempDir dir_;
  // Members are initialised in the order of declaration, so the directory must stay above the
  // connection that opens a file in it. Destruction runs the other way round and closes the
  // database first.
  Connection db_ = open_catalogue(dir_ / "index.sqlite");
  std::unique_ptr<test::TempDir> home_;
  std::optional<std::string> old_home_;
};

TEST_F(SettingsTest, StoreReadAndListRoundTrip) {
  EXPECT_EQ(get_setting(db_, "theme"), std::nullopt);
  EXPECT_TRUE(get_all_settings(db_).empty());
  store_setting(db_, "theme", "dark");
  store_setting(db_, "theme", "light");
  // An empty string is a stored value, distinct from a missing key. The mode reader below returns
  // it as it is and does not fall back to "pill".
  store_setting(db_, "assistant.mode", "");
  EXPECT_EQ(get_setting(db_, "theme"), "light");
  EXPECT_EQ(get_setting(db_, "Theme"), std::nullopt);
  EXPECT_EQ(get_setting(db_, "assistant.mode"), "");
  EXPECT_EQ(read_assistant_mode(db_), "");

  store_setting(db_, "b", "2");
  store_setting(db_, "a.c", "3");
  store_setting(db_, "a", "1");
  store_setting(db_, "\xC3\xA9", "4");  // bytes above 0x7F order after ASCII
  std::vector<std::string> keys;
  for (const auto& [key, value] : get_all_settings(db_)) keys.push_back(key);
  // Keys come back in byte order, not in the order of insertion: "a" precedes "a.c", and the dot
  // sorts before the letters, so "a.c" precedes "assistant.mode".
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a.c", "assistant.mode", "b", "theme", "\xC3\xA9"}));
  auto count = db_.prepare("SELECT count(*) FROM settings WHERE key = 'theme'");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 1);
}

TEST_F(SettingsTest, InboxDefaultIsTheDownloadsFolderTheDesktopNames) {
  // The cases cover $HOME being expanded, comments and other keys being skipped, and leading
  // blanks and a carriage return being tolerated. A path that is not absolute is refused and gives
  // the Downloads folder.
  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Incoming Files\"\n", home() / "Incoming Files"},
      {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n  XDG_DOWNLOAD_DIR=\"/srv/drop\"\r\n", "/srv/drop"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home() / "Downloads"},  // switched off
      {"XDG_DOWNLOAD_DIR=relative\n", home() / "Downloads"},
  };
  for (const auto& [file, want] : cases) {
    test::write_file(home() / ".config" / "user-dirs.dirs", file);
    // No inbox.folders setting is stored here, so the desktop's file decides. It is rewritten on
    // each pass, which means the reader has to read it afresh every time.
    EXPECT_EQ(read_inbox_folders(db_), std::vector<std::string>{want.string()}) << file;
  }
}

TEST_F(SettingsTest, ReadersApplyTheirDefaultsWithoutWriting) {
  EXPECT_FALSE(read_folder_meta_done(db_));
  EXPECT_TRUE(read_backup_auto(db_));
  EXPECT_TRUE(read_backup_targets(db_).empty());
  EXPECT_EQ(read_inbox_folders(db_), std::vector<std::string>{(home() / "Downloads").string()});
  EXPECT_TRUE(read_protools_enabled(db_));
  EXPECT_EQ(read_protools_address(db_), "127.0.0.1:31416");
  EXPECT_EQ(read_protools_mix_source(db_), std::nullopt);
  EXPECT_EQ(read_ableton_user_library(db_), home() / "Music" / "Ableton" / "User Library");
  EXPECT_EQ(read_ardour_osc_port(db_), 3819);
  EXPECT_EQ(read_reaper_resource_dir(db_), home() / ".config" / "REAPER");
  EXPECT_TRUE(read_connect_enabled(db_, "resolve"));
  EXPECT_EQ(read_assistant_behaviour(db_), "auto");
  EXPECT_EQ(read_assistant_mode(db_), "pill");
  // The callback decides whether a shortcut is acceptable. It accepts everything here, so the
  // result comes from the missing setting alone.
  EXPECT_EQ(read_assistant_shortcut(db_, [](std::string_view) { return true; }), "Control+Alt+Space");
  // Reading a default must not store it; otherwise a later change of the default would not reach
  // this catalogue.
  EXPECT_TRUE(get_all_settings(db_).empty());
}

TEST_F(SettingsTest, ReadersTakeStoredValues) {
  store_setting(db_, "folderMeta.v1", "1");
  store_setting(db_, "backup.auto", "false");
  store_setting(db_, "backup.targets", R"(["/media/a", "/media/b"])");
  // A stored empty list is a choice of no folders, so it must not bring back the Downloads
  // default.
  store_setting(db_, "inbox.folders", "[]");
  store_setting(db_, "protools.enabled", "false");
  store_setting(db_, "protools.address", "10.0.0.2:1234");
  store_setting(db_, "protools.mixSource", "Out 1-2");
  store_setting(db_, "ableton.userLibrary", "/libs/live");
  store_setting(db_, "reaper.resourceDir", "/opt/reaper");
  store_setting(db_, "connect.resolve", "false");
  // The word "no" does not switch a connection off, while "false" does, as the resolve setting
  // above shows.
  store_setting(db_, "connect.audacity", "no");
  store_setting(db_, "assistant.behaviour", "off");
  store_setting(db_, "assistant.shortcut", "Control+Shift+K");
  EXPECT_TRUE(read_folder_meta_done(db_));
  EXPECT_FALSE(read_backup_auto(db_));
  EXPECT_EQ(read_backup_targets(db_), (std::vector<std::string>{"/media/a", "/media/b"}));
  EXPECT_TRUE(read_inbox_folders(db_).empty());
  EXPECT_FALSE(read_protools_enabled(db_));
  EXPECT_EQ(read_protools_address(db_), "10.0.0.2:1234");
  EXPECT_EQ(read_protools_mix_source(db_), "Out 1-2");
  EXPECT_EQ(read_ableton_user_library(db_), "/libs/live");
  EXPECT_EQ(read_reaper_resource_dir(db_), "/opt/reaper");
  EXPECT_FALSE(read_connect_enabled(db_, "resolve"));
  EXPECT_TRUE(read_connect_enabled(db_, "audacity"));
  EXPECT_EQ(read_assistant_behaviour(db_), "off");
  EXPECT_EQ(read_assistant_shortcut(db_, [](std::string_view s) { return s == "Control+Shift+K"; }),
            "Control+Shift+K");
  // The shortcut is still stored, but the callback now refuses it, so the reader returns the
  // default.
  EXPECT_EQ(read_assistant_shortcut(db_, [](std::string_view) { return false; }), "Control+Alt+Space");
}

TEST_F(SettingsTest, MalformedValuesFallBackToDefaults) {
  struct Case {
    const char* stored;
    // The port has to fit 16 bits: 65535 is kept, while 70000 gives the default 3819. A leading
    // plus sign is accepted, but blanks, a minus sign and a decimal point are not.
    uint16_t port;
  } ports[] = {{"+4000", 4000}, {"4000", 4000}, {"65535", 65535}, {"70000", 3819}, {"-1", 3819},
               {"", 3819},      {"abc", 3819},  {"+", 3819},      {" 4000", 3819}, {"40.0", 3819}};
  for (const auto& c : ports) {
    store_setting(db_, "ardour.oscPort", c.stored);
    EXPECT_EQ(read_ardour_osc_port(db_), c.port) << '"' << c.stored << '"';
  }

  // The readers need a JSON array made up of strings. A single number, as in ["a", 1], rejects the
  // whole list and not just that element.
  for (const char* bad : {"not json", R"(["a", 1])", R"({"a": "b"})", "\"a\""}) {
    store_setting(db_, "inbox.folders", bad);
    store_setting(db_, "backup.targets", bad);
    EXPECT_EQ(read_inbox_folders(db_), std::vector<std::string>{(home() / "Downloads").string()}) << bad;
    EXPECT_TRUE(read_backup_targets(db_).empty()) << bad;
  }

  // Text made only of blanks counts as unset, just like an empty string.
  store_setting(db_, "reaper.resourceDir", " \t");
  store_setting(db_, "ableton.userLibrary", "");
  // Only the Documents folder exists at this point, so it is chosen. Once the Music folder exists
  // too, it takes precedence.
  std::filesystem::create_directories(home() / "Documents" / "Ableton" / "User Library");
  EXPECT_EQ(read_reaper_resource_dir(db_), home() / ".config" / "REAPER");
  EXPECT_EQ(read_ableton_user_library(db_), home() / "Documents" / "Ableton" / "User Library");
  std::filesystem::create_directories(home() / "Music" / "Ableton" / "User Library");
  EXPECT_EQ(read_ableton_user_library(db_), home() / "Music" / "Ableton" / "User Library");

  store_setting(db_, "assistant.behaviour", "sometimes");
  EXPECT_EQ(read_assistant_behaviour(db_), "auto");
  // The stored behaviour is still the unknown word "sometimes", so the reader consults this second
  // key, and "false" there changes the fallback from "auto" to "shortcut".
  store_setting(db_, "assistant.enabled", "false");
  EXPECT_EQ(read_assistant_behaviour(db_), "shortcut");
}

TEST_F(SettingsTest, ReadersTreatADatabaseErrorAsAbsent) {
  // Without the table every lookup fails. The readers must then answer with their defaults, so a
  // damaged catalogue does not stop their callers.
  db_.execute("DROP TABLE settings");
  EXPECT_THROW(get_setting(db_, "theme"), SqliteError);
  EXPECT_EQ(read_protools_address(db_), "127.0.0.1:31416");
  EXPECT_EQ(read_ardour_osc_port(db_), 3819);
  EXPECT_FALSE(read_folder_meta_done(db_));
}

}  // namespace
}  // namespace vellora
