// The Audacity pipe client against FIFOs this test makes and answers the way mod-script-pipe
// does: one command per line in, the output, "BatchCommand finished: <status>" and an empty
// line back.
#include "core/connect/audacity/audacity_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/base/error.h"
#include "support/fake_audacity.h"
#include "support/temp_dir.h"

namespace vellora::audacity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAudacity;
using test::make_pipes;
using test::TempDir;

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

std::string finished(const std::string& output, const std::string& status) {
  return output + "BatchCommand finished: " + status + "\n\n";
}

TEST(AudacityPipe, PathsOfTheUser) {
  const auto paths = audacity_pipe_paths(1000);
  EXPECT_EQ(paths.to, "/tmp/audacity_script_pipe.to.1000");
  EXPECT_EQ(paths.from, "/tmp/audacity_script_pipe.from.1000");
}

TEST(AudacityPipe, RefusesMissingDeadAndForeignPipes) {
  TempDir dir;
  EXPECT_EQ(
      error_of([&] {
        open_audacity_pipe({dir / "to", dir / "from"});
      }),
      "Audacity's scripting pipe isn't there. Turn on mod-script-pipe in Audacity › Preferences › Modules, "
      "then restart Audacity.");
  // Pipes a killed Audacity left behind: nobody reads them.
  const auto stale = make_pipes(dir);
  EXPECT_EQ(error_of([&] { open_audacity_pipe(stale); }), "Audacity isn't listening on its scripting pipe");

  TempDir other;
  const auto writable = make_pipes(other, 0622);
  const std::string unsafe = " isn't a pipe of yours that only you can write; Vellora won't use it";
  EXPECT_EQ(error_of([&] { open_audacity_pipe(writable); }),
            "Audacity's scripting pipe " + writable.to.string() + unsafe);
  test::write_file(other / "file", "");
  EXPECT_EQ(error_of([&] {
              open_audacity_pipe({other / "file", other / "from"});
            }),
            "Audacity's scripting pipe " + (other / "file").string() + unsafe);
  fs::create_symlink(stale.to, other / "link");
  EXPECT_EQ(error_of([&] {
              open_audacity_pipe({other / "link", other / "from"});
            }),
            "Audacity's scripting pipe " + (other / "link").string() + unsafe);
}

TEST(AudacityPipe, CommandsAndTheirAnswers) {
  TempDir dir;
  const auto paths = make_pipes(dir);
  FakeAudacity audacity(paths, [](const std::string& command) -> std::string {
    if (command == "Two:") return finished("one\ntwo\r\n", "OK");
    if (command == "Bad:") return finished("Unknown command\n", "Failed!");
    if (command == "Silent:") return finished("", "Failed!");
    if (command == "Extra:") return "out\nBatchCommand finished: OK\nafter the finish\n\n";
    if (command == "Half:") return "out\nBatchCommand finished: OK\n";
    // Audacity answers one line at a time: a command it never answers holds back the echo after it.
    if (command == "Late:") {
      std::this_thread::sleep_for(300ms);
      return "";
    }
    if (command == "Slow:") {
      std::this_thread::sleep_for(400ms);
      return finished("slow out\n", "OK");
    }
    return finished("", "OK");
  });
  auto pipe = open_audacity_pipe(paths);
  EXPECT_EQ(audacity_command(*pipe, "Two:", 2s), "one\ntwo");
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Bad:", 2s); }), "Audacity: Unknown command");
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Silent:", 2s); }), "Audacity: Failed!");
  EXPECT_EQ(audacity_command(*pipe, "Extra:", 2s), "out");
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Half:", 200ms); }), "Audacity didn't answer in time");
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Late:", 100ms); }), "Audacity didn't answer in time");
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Save:\nNew:", 2s); }), "command must be one line");
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Save:\r", 2s); }), "command must be one line");
  EXPECT_EQ(audacity_command(*pipe, "Save:", 2s), "");
  // An answer that comes after its command gave up is not taken for the next command's.
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Slow:", 100ms); }), "Audacity didn't answer in time");
  EXPECT_EQ(audacity_command(*pipe, "Two:", 2s), "one\ntwo");
  EXPECT_EQ(audacity.received(), (std::vector<std::string>{"Two:", "Bad:", "Silent:", "Extra:", "Half:",
                                                           "Late:", "Save:", "Slow:", "Two:"}));
}

TEST(AudacityPipe, AnAudacityThatFloodsThePipeIsLetGo) {
  // Many short lines, and one line without end: each is more than any answer Vellora asks for.
  const std::function<std::string(const std::string&)> floods[] = {
      [](const std::string&) {
        std::string many;
        for (int i = 0; i < 100001; ++i) many += "x\n";
        return finished(many, "OK");
      },
      [](const std::string&) { return std::string(65u << 20, 'x'); },
  };
  for (const auto& flood : floods) {
    TempDir dir;
    const auto paths = make_pipes(dir);
    FakeAudacity audacity(paths, flood);
    auto pipe = open_audacity_pipe(paths);
    const std::string flooded =
        "Audacity sent more than Vellora reads at once on its scripting pipe, so Vellora let go of the pipe";
    EXPECT_EQ(error_of([&] { audacity_command(*pipe, "GetInfo: Type=Tracks", 20s); }), flooded);
    EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Save:", 2s); }), flooded);
  }
}

TEST(AudacityPipe, AnAudacityThatQuitsIsReported) {
  TempDir dir;
  const auto paths = make_pipes(dir);
  FakeAudacity audacity(paths, [](const std::string&) { return finished("", "OK"); });
  auto pipe = open_audacity_pipe(paths);
  EXPECT_EQ(audacity_command(*pipe, "Save:", 2s), "");
  audacity.stop();
  // Writing to a pipe nobody reads any more must fail, not end the process by SIGPIPE.
  EXPECT_EQ(error_of([&] { audacity_command(*pipe, "Save:", 2s); }),
            "Audacity closed its scripting pipe: Broken pipe");
}

TEST(AudacityPipe, NamesTheLabelItAddedUntilAudacityKeepsTheName) {
  TempDir dir;
  const auto paths = make_pipes(dir);
  // Audacity puts the empty text back over the first name set, as its window can when busy.
  int gets = 0;
  int sets = 0;
  FakeAudacity audacity(paths, [&](const std::string& command) -> std::string {
    if (command == "GetInfo: Type=Labels Format=JSON") {
      if (++gets == 1) return finished("[ [ 1, [ [1.0, 1.0, \"\"], [2.0, 2.0, \"Verse\"] ] ] ]\n", "OK");
      const std::string name = sets >= 2 ? R"(Take \"2\" \ best)" : "";
      return finished(
          "[\n  [ 1, [ [1.0, 1.0, \"\"], [1.0, 1.0, \"" + name + "\"], [2.0, 2.0, \"Verse\"] ] ]\n]\n", "OK");
    }
    if (command.rfind("SetLabel:", 0) == 0) ++sets;
    return finished("", "OK");
  });
  auto pipe = open_audacity_pipe(paths);
  audacity_labels(*pipe, "Take \"2\" \\ best");
  const std::string get = "GetInfo: Type=Labels Format=JSON";
  const std::string set = R"(SetLabel: Label=1 Text="Take \"2\" \\ best")";
  EXPECT_EQ(audacity.received(), (std::vector<std::string>{get, "AddLabel:", get, set, get, set, get}));
}

// Audacity's labels as its commands change them and "GetInfo: Type=Labels" writes them (only
// double quotes escaped), on one label track.
class AudacityLabelTrack {
 public:
  explicit AudacityLabelTrack(std::vector<std::string> texts) {
    for (auto& text : texts) labels_.push_back({0.0, std::move(text)});
  }
  std::string answer(const std::string& command) {
    if (command == "GetInfo: Type=Labels Format=JSON") {
      std::string out = "\n[ \n  [ 0,\n    [ ";
      for (size_t i = 0; i < labels_.size(); ++i) {
        std::string text;
        for (char c : labels_[i].text) text += c == '"' ? std::string("\\\"") : std::string(1, c);
        out +=
            (i ? ",\n      [ " : "\n      [ ") + std::to_string(labels_[i].start) + ", 0, \"" + text + "\" ]";
      }
      return finished(out + " ] ] ]\n", "OK");
    }
    // A label added at the cursor comes first among those at the same time.
    if (command == "AddLabel:") labels_.insert(labels_.begin(), {0.0, ""});
    const std::string set = "SetLabel: Label=";
    if (command.rfind(set, 0) == 0) {
      const size_t index = std::stoul(command.substr(set.size()));
      const size_t open = command.find("Text=\"") + 6;
      std::string text;
      for (size_t i = open; i + 1 < command.size(); ++i) {
        if (command[i] == '\\') ++i;
        text += command[i];
      }
      labels_.at(index).text = text;
    }
    return finished("\n", "OK");
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& label : labels_) out.push_back(label.text);
    return out;
  }

 private:
  std::vector<AudacityLabel> labels_;
};

TEST(AudacityPipe, TheLabelAddedIsNamedAndItsNameReadBack) {
  struct Case {
    std::vector<std::string> labels;
    std::string name;
  };
  const Case cases[] = {
      {{"take 2\\"}, "Chorus"},
      {{"take 2\\", "a\\"}, "Bridge"},
      {{}, R"(a\b "c" é)"},
      {{"\" ], [ 0, 0, \""}, R"(x\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto paths = make_pipes(dir);
    AudacityLabelTrack track(c.labels);
    FakeAudacity audacity(paths, [&](const std::string& command) { return track.answer(command); });
    auto pipe = open_audacity_pipe(paths);
    EXPECT_EQ(error_of([&] { audacity_labels(*pipe, c.name); }), "");
    std::vector<std::string> named = {c.name};
    named.insert(named.end(), c.labels.begin(), c.labels.end());
    EXPECT_EQ(track.texts(), named);
  }
}

TEST(AudacityPipe, AnAnswerFromAnotherProgramIsNotTakenForVelloras) {
  TempDir dir;
  const auto paths = make_pipes(dir);
  AudacityLabelTrack track({"Verse"});
  // Another program writes into Audacity's pipe while Vellora adds a label; Audacity answers it
  // on the one answer pipe, among Vellora's answers.
  int other = -1;
  FakeAudacity audacity(paths, [&](const std::string& command) {
    if (command == "AddLabel:") {
      const std::string foreign = "Select: Start=0 End=1\nReverb:\n";
      EXPECT_EQ(::write(other, foreign.data(), foreign.size()), ssize_t(foreign.size()));
    }
    return track.answer(command);
  });
  other = ::open(paths.to.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  auto pipe = open_audacity_pipe(paths);
  EXPECT_EQ(error_of([&] { audacity_labels(*pipe, "Chorus"); }), "");
  EXPECT_EQ(track.texts(), (std::vector<std::string>{"Chorus", "Verse"}));
  ::close(other);

  // A second reader of the answer pipe, or an answer slipped between, fails the command.
  TempDir dir2;
  const auto paths2 = make_pipes(dir2);
  FakeAudacity stolen(paths2, [](const std::string& command) {
    return command == "Save:" ? finished("\n", "OK") + finished("\n", "OK") : finished("\n", "OK");
  });
  auto pipe2 = open_audacity_pipe(paths2);
  // No other process has the pipe open: an answer went astray, and no program is blamed.
  EXPECT_EQ(error_of([&] { audacity_command(*pipe2, "Save:", 2s); }), kAnswerLost);
  // Another process that holds the answer pipe open is one that can read Vellora's answers.
  const pid_t reader = ::fork();
  if (reader == 0) {
    const int fd = ::open(paths2.from.c_str(), O_RDONLY | O_NONBLOCK);
    (void)fd;
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(reader, 0);
  for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (fs::exists(fs::path("/proc") / std::to_string(reader) / "fd" / "3")) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(error_of([&] { audacity_command(*pipe2, "Save:", 2s); }), kAnotherClient);
  ::kill(reader, SIGKILL);
  ::waitpid(reader, nullptr, 0);
}

TEST(AudacityPipe, NothingIsSentThatAudacityWouldReadAsMoreThanOneLine) {
  TempDir dir;
  const auto paths = make_pipes(dir);
  AudacityLabelTrack track({"Verse"});
  FakeAudacity audacity(paths, [&](const std::string& command) { return track.answer(command); });
  auto pipe = open_audacity_pipe(paths);
  // Audacity reads 1,023 bytes a line, the line feed among them, and runs the rest as commands.
  EXPECT_EQ(
      error_of([&] { audacity_command(*pipe, "Message: Text=\"" + std::string(1010, 'x') + "\"", 2s); }),
      kTooLong);
  const std::string tail = " NewMonoTrack: SelectAll: RemoveTracks:";
  const std::string long_name = std::string(2000 - tail.size(), 'a') + tail;
  EXPECT_EQ(error_of([&] { audacity_labels(*pipe, long_name); }),
            "That name is too long for a label in Audacity, which takes at most 988 bytes of a name from "
            "Vellora; this one has 2000. Shorten it, then try again.");
  for (const std::string& name :
       {std::string("Verse 2\nChorus"), std::string(R"(two\nlines)"), std::string("cr\rhere")}) {
    EXPECT_NE(error_of([&] { audacity_labels(*pipe, name); }), "") << name;
  }
  // Refused before anything reached Audacity: no label left unnamed, no command run.
  EXPECT_TRUE(audacity.received().empty());
  EXPECT_EQ(track.texts(), (std::vector<std::string>{"Verse"}));
  // The longest name that fits goes through whole.
  const std::string longest(988, 'b');
  EXPECT_EQ(error_of([&] { audacity_labels(*pipe, longest); }), "");
  EXPECT_EQ(track.texts(), (std::vector<std::string>{longest, "Verse"}));
}

// Audacity makes its pipes anew each time a client lets go; a client that opened the answer
// pipe just before that still gets its answers, from the pipe Audacity writes.
TEST(AudacityPipe, AnswersComeFromThePipeAudacityMadeAgain) {
  TempDir dir;
  const auto paths = make_pipes(dir);
  const int listening = ::open(paths.to.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(listening, 0);
  auto pipe = open_audacity_pipe(paths);
  // Once the reader thread holds the old answer pipe, Audacity makes new ones.
  const auto holds_answer_pipe = [&] {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
      if (fs::read_symlink(fd.path(), ec) == paths.from) return true;
    }
    return false;
  };
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       !holds_answer_pipe() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  fs::remove(paths.from);
  ASSERT_EQ(::mkfifo(paths.from.c_str(), 0600), 0);
  FakeAudacity audacity(paths, [](const std::string&) { return finished("fine\n", "OK"); });
  ::close(listening);
  EXPECT_EQ(audacity_command(*pipe, "GetInfo: Type=Tracks", 5s), "fine");
}

TEST(AudacityPipe, LabelsAsAudacityWritesThem) {
  struct Case {
    std::string output;
    std::vector<std::pair<double, std::string>> labels;
  };
  const Case cases[] = {
      {"\n[ ]\n", {}},
      {"[ [ 0, [ ] ], [ 2, [ ] ] ]", {}},
      {"\n[ \n  [ 0,\n    [ \n      [ 0, 0, \"\" ],\n      [ 0, 0, \"take 2\\\" ] ] ] ]\n",
       {{0, ""}, {0, "take 2\\"}}},
      {R"([ [ 0, [ [ 1.5, 2, "a\b \"c\" é" ] ] ], [ 3, [ [ 1e+06, 1e+06, "\" ], [ 0, 0, \"" ] ] ] ])",
       {{1.5, R"(a\b "c" é)"}, {1e6, R"(" ], [ 0, 0, ")"}}},
      {R"([ [ 0, [ [ 0, 0, "x\\" ], [ 4, 4, "\\\"" ] ] ] ])", {{0, R"(x\\)"}, {4, R"(\\")"}}},
      {"[ [ 0, [ [ 0, 0, \"two\nlines\" ] ] ] ]", {{0, "two\nlines"}}},
  };
  for (const auto& c : cases) {
    const auto labels = audacity_labels_as_written(c.output);
    ASSERT_TRUE(labels) << c.output;
    std::vector<std::pair<double, std::string>> read;
    for (const auto& label : *labels) read.emplace_back(label.start, label.text);
    EXPECT_EQ(read, c.labels) << c.output;
  }
  for (const char* output : {"", "not json", "{\"a\": 1}", "[1, 2", "[ [ 0, [ [ 0, 0, \"a\" ] ] ]",
                             "[ [ 0, [ [ 0, 0, \"a\" ] ] ] ] x", "[ [ 0, [ [ 0, \"a\" ] ] ] ]",
                             "[ [ 0, [ [ 0, 0, \"a\\\" ] ] ] ]\"", "[ [ 0, [ [ 0, 0, 1 ] ] ] ]"}) {
    EXPECT_FALSE(audacity_labels_as_written(output)) << output;
  }
}

TEST(AudacityPipe, LabelsFromJson) {
  auto labels =
      audacity_labels_from_json(R"( [[1, [[0.5, 0.5, "A"], [1, 2], "x"]], [2], "t", [3, [[2.5, 3, "B"]]]] )");
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0].start, 0.5);
  EXPECT_EQ(labels[0].text, "A");
  EXPECT_EQ(labels[1].start, 1);
  EXPECT_EQ(labels[1].text, "");
  EXPECT_EQ(labels[2].start, 0);
  EXPECT_EQ(labels[3].text, "B");
  // Audacity leaves backslashes in label texts unescaped.
  labels = audacity_labels_from_json("\n[ [ 1, [ [ 0, 0, \"Take \\\"2\\\" \\ a\\tb\\\\c\" ] ] ] ]\n");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, "Take \"2\" \\ a\tb\\c");
  for (const char* output : {"", "not json", "{\"a\": 1}", "[1, 2"}) {
    EXPECT_TRUE(audacity_labels_from_json(output).empty()) << output;
  }
}

TEST(AudacityPipe, QuotesValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"/home/me/Song.aup3", R"("/home/me/Song.aup3")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b\)", R"("a\\b\\")"},
      {"tab\tand 'single'", "\"tab\tand 'single'\""},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(audacity_quote(value), quoted) << value;
  for (const char* value : {"a\nb", "a\rb"}) {
    EXPECT_EQ(error_of([&] { audacity_quote(value); }), "A line break can't be sent to Audacity");
  }
  EXPECT_EQ(error_of([] { audacity_quote(R"(C:\new)"); }),
            "Audacity would read a backslash followed by \"n\" as a line break");
}

}  // namespace
}  // namespace vellora::audacity
