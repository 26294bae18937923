// The bridge folder protocol on the application's side: escaping, the strict readers of answers
// and statuses, the wait with its time-out, and the folder's ownership checks.
#include "core/connect/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/message_of.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::message_of;

// The throwing form of the iterator is used on purpose here: a missing folder raises an error and
// fails the test, where a count of 0 could pass for an empty folder. Subfolders count as one entry
// and aren't entered.
size_t entries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Backslashes must be doubled as well as line feeds escaped, or the two would look alike once
// written: `C:\new` holds a backslash and an n, and would read back as a line feed. A dropped
// carriage return makes "\r\n" come out as a single `\n`.
TEST(BridgeProtocol, EscapesBackslashesAndLineFeedsAndDropsCarriageReturns) {
  EXPECT_EQ(escape_bridge_value("a\nb"), "a\\nb");
  EXPECT_EQ(escape_bridge_value("C:\\new"), "C:\\\\new");
  EXPECT_EQ(escape_bridge_value("line\r\nnext"), "line\\nnext");
  EXPECT_EQ(escape_bridge_value("plain = text"), "plain = text");
}

TEST(BridgeProtocol, ReadsAnswersStrictly) {
  auto r = parse_bridge_result(R"( {"id":"x","ok":true,"message":"Saved Mix_v008","path":"/a/Mix_v008.rpp",
      "version":3,"reopened":"yes","position":1.5} )");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Saved Mix_v008");
  EXPECT_EQ(r.path, "/a/Mix_v008.rpp");
  EXPECT_EQ(r.version, 3.0);
  EXPECT_FALSE(r.files);
  // A null `files` reads the same as a missing one, so callers have one empty state to handle.
  EXPECT_FALSE(parse_bridge_result(R"({"id":"x","ok":false,"message":"m","files":null})").files);

  struct Case {
    const char* text;
    const char* why;
  };
  // The reader must throw instead of filling in defaults: an `ok` of 1 isn't taken as true, and a
  // second `message` is refused instead of one of the two winning.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":"x","ok":true})", "missing message"},
           {R"({"id":"x","ok":1,"message":"m"})", "ok not a boolean"},
           {R"({"id":"x","ok":true,"message":"m"} {})", "trailing text"},
           {R"({"id":"x","ok":true,"message":"m","message":"n"})", "duplicate key"},
           {R"({"id":"x","ok":true,"message":"m")", "cut short"},
       }) {
    EXPECT_THROW(parse_bridge_result(c.text), Error) << c.why;
  }
}

TEST(BridgeProtocol, ReadsStatusesStrictly) {
  auto s = parse_bridge_status(
      R"({"bridge":"1","time":1766000000,"project":{"name":"Mix.rpp","path":"/p/Mix.rpp","dirty":true,
      "playState":5,"playing":true,"recording":true,"tempo":120,"sampleRate":48000,"tracks":3,"cursor":null}})");
  ASSERT_TRUE(s.project);
  EXPECT_EQ(s.time, 1766000000);
  EXPECT_FALSE(s.stopped);
  EXPECT_EQ(s.project->play_state, 5u);
  EXPECT_EQ(s.project->tempo, 120.0);
  EXPECT_FALSE(s.project->cursor);
  // A null project is a valid status with nothing open, unlike the incomplete project objects
  // further down, which throw.
  EXPECT_FALSE(parse_bridge_status(R"({"bridge":"1","time":5,"project":null})").project);
  EXPECT_TRUE(parse_bridge_status(R"({"bridge":"1","time":5,"stopped":true})").stopped);
  // A name in Latin-1, as a script of an earlier install writes it, still reads.
  auto latin1 = parse_bridge_status(
      "{\"bridge\":\"1\",\"time\":5,\"project\":{\"name\":\"Caf\xE9.rpp\",\"path\":\"/p/Caf\xE9.rpp\","
      "\"dirty\":false,\"playState\":0,\"playing\":false,\"recording\":false,\"tempo\":120,"
      "\"sampleRate\":48000,\"tracks\":0,\"cursor\":0}}");
  // The byte E9 followed by a dot isn't valid UTF-8, so U+FFFD takes its place and the text around
  // it survives. Refusing the status would lose the whole project over one letter.
  ASSERT_TRUE(latin1.project);
  EXPECT_EQ(latin1.project->name, "Caf\uFFFD.rpp");
  EXPECT_EQ(latin1.project->path, "/p/Caf\uFFFD.rpp");

  const char* project =
      R"("name":"a","path":"","dirty":false,"playState":0,"playing":false,"recording":false)";
  // The time must be written as an integer: 1.7e9 is a whole number in value but is refused for
  // its form, just like 5.5.
  for (std::string bad :
       {std::string(R"({"bridge":"1","time":5.5})"), std::string(R"({"bridge":"1","time":1.7e9})"),
        std::string(R"({"bridge":"1"})"),
        std::string(R"({"bridge":"1","time":5,"project":{)") + project + R"(,"tracks":-1}})",
        std::string(R"({"bridge":"1","time":5,"project":{)") + project + R"(,"tracks":1.5}})",
        std::string(R"({"bridge":"1","time":5,"project":{"name":"a"}})")}) {
    EXPECT_THROW(parse_bridge_status(bad), Error) << bad;
  }
}

TEST(BridgeProtocol, WritesTheCommandWholeAndRefusesBadNamesBeforeWriting) {
  test::TempDir dir;
  fs::path bridge = dir / "bridge" / "reaper";
  std::string written;
  std::thread daw([&] {
    // Plays the DAW: takes the command file and answers it.
    for (int i = 0; i < 400 && written.empty(); ++i) {
      // The loop allows 400 rounds of 10 ms, about as long as the 4 s the sender waits. The error
      // code overload matters, since the thread may look before the sender has created the
      // commands folder; it then finds nothing and tries again.
      std::this_thread::sleep_for(10ms);
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(bridge / "commands", ec)) {
        if (e.path().extension() != ".cmd") continue;
        written = test::read_file(e.path());
        fs::remove(e.path());
        // The answer takes its name from the command, so `abc.cmd` is answered by `abc.json`. That
        // shared stem is how the sender finds its own answer.
        test::write_file(bridge / "results" / (e.path().stem().string() + ".json"),
                         R"({"id":"x","ok":true,"message":"pong"})");
      }
    }
  });
  // The path value holds a real line feed, then a backslash with an n, then a carriage return. It
  // must arrive as `a\nb\\nc`, and the empty value still gets its line, `n_1=`.
  auto r = bridge_send_command(bridge, "ping", {{"path", "a\nb\\nc\r"}, {"n_1", ""}}, 4s);
  // The join comes before `written` is read, since the thread writes that string without a lock.
  daw.join();
  EXPECT_EQ(r.message, "pong");
  EXPECT_EQ(written, "action=ping\npath=a\\nb\\\\nc\nn_1=\n");
  // Reading an answer also removes its file, so the results folder is empty again.
  EXPECT_EQ(entries(bridge / "results"), 0u);

  // The faulty name follows a good one, so arguments can't be written out as they are checked.
  // `action` is well formed but reserved, as it is the key of the command's first line.
  for (const char* name : {"bad name", "bad-name", "action"}) {
    EXPECT_EQ(message_of([&] {
                bridge_send_command(bridge, "render", {{"ok", "1"}, {name, "x"}}, 4s);
              }),
              std::string("bad argument name ") + name);
  }
  EXPECT_EQ(entries(bridge / "commands"), 0u);
}

TEST(BridgeProtocol, ATimeOutWithdrawsTheCommandAndALateAnswerStaysUnread) {
  test::TempDir dir;
  fs::path bridge = dir / "reaper";
  auto start = std::chrono::steady_clock::now();
  try {
    bridge_send_command(bridge, "ping", {}, 1s);
    FAIL() << "no time-out";
  } catch (const BridgeTimeout& e) {
    EXPECT_EQ(std::string(e.what()), kBridgeNoAnswer);
    // Nobody removed the command file during the wait, so the time-out reports it as not taken,
    // and the sender deletes it itself.
    EXPECT_FALSE(e.taken());
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(entries(bridge / "commands"), 0u);

  // The DAW took the command but answers only after the wait ended.
  std::thread daw([&] {
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(bridge / "commands", ec)) {
        fs::remove(e.path());
        // The command disappears within the 1 s wait but its answer comes at least 1.3 s later, so
        // the sender must time out and still report the command as taken.
        std::this_thread::sleep_for(1300ms);
        test::write_file(bridge / "results" / (e.path().stem().string() + ".json"),
                         R"({"id":"x","ok":true,"message":"late"})");
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  try {
    bridge_send_command(bridge, "ping", {}, 1s);
    FAIL() << "no time-out";
  } catch (const BridgeTimeout& e) {
    EXPECT_TRUE(e.taken());
  }
  // The late answer is written after the sender gave up, so the folder can be counted only once
  // the thread has ended. The one file left shows that nothing consumed it.
  daw.join();
  EXPECT_EQ(entries(bridge / "results"), 1u);
}

TEST(BridgeProtocol, FoldersArePrivateAndSomeoneElsesAreRefused) {
  test::TempDir dir;
  fs::path bridge = dir / "bridge" / "reaper";
  ensure_bridge_dirs(bridge);
  for (const fs::path& folder : {bridge, bridge / "commands", bridge / "results"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // A folder of ours that others may write into is tightened.
  fs::permissions(bridge / "commands", fs::perms::all);
  ensure_bridge_dirs(bridge);
  EXPECT_EQ(fs::status(bridge / "commands").permissions() & fs::perms::all, fs::perms::owner_all);

  // A link put in the folder's place is not followed.
  fs::path elsewhere = dir / "elsewhere";
  // The link's target has both subfolders, so following the link would work; the refusal can come
  // only from the link itself. Sending must run the same check, and the count below shows that no
  // command landed in the target.
  fs::create_directories(elsewhere / "commands");
  fs::create_directories(elsewhere / "results");
  fs::path linked = dir / "linked";
  fs::create_directory_symlink(elsewhere, linked);
  EXPECT_NE(message_of([&] { ensure_bridge_dirs(linked); }).find("Vellora won't use it"), std::string::npos);
  EXPECT_NE(message_of([&] { bridge_send_command(linked, "ping", {}, 1s); }).find("won't use it"),
            std::string::npos);
  EXPECT_EQ(entries(elsewhere / "commands"), 0u);
}

TEST(BridgeProtocol, StatusIsReadOnlyWhileFresh) {
  test::TempDir dir;
  fs::path bridge = dir / "reaper";
  ensure_bridge_dirs(bridge);
  fs::path status = bridge / "status.json";
  EXPECT_FALSE(read_fresh_bridge_status(bridge, 3s));
  // Freshness comes from the file's modification time and not from the `time` inside it: a time of
  // 5 is decades old, yet the status reads.
  test::write_file(status, R"({"bridge":"1","time":5,"project":null})");
  EXPECT_TRUE(read_fresh_bridge_status(bridge, 3s));
  auto now = fs::file_time_type::clock::now();
  // The two ages lie 100 ms on either side of the 3 s limit. `now` is taken once, so the time the
  // test itself uses up adds to the age and must stay below that margin here.
  fs::last_write_time(status, now - 2900ms);
  EXPECT_TRUE(read_fresh_bridge_status(bridge, 3s));
  fs::last_write_time(status, now - 3100ms);
  EXPECT_FALSE(read_fresh_bridge_status(bridge, 3s));
  // A modification time in the future gives a negative age, which counts as fresh.
  fs::last_write_time(status, now + 1h);
  EXPECT_TRUE(read_fresh_bridge_status(bridge, 3s));
  // Writing renews the modification time, so here the content is what makes the result empty.
  // Broken text gives no status instead of an exception, unlike `parse_bridge_status`.
  test::write_file(status, "{not json");
  EXPECT_FALSE(read_fresh_bridge_status(bridge, 3s));
}

}  // namespace
}  // namespace vellora
