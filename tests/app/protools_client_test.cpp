// The Pro Tools scripting client against a fake scripting server: the request on the wire,
// registration, task polling, the sentences of every failure, bounded waits and the lock.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/protools/client.h"
#include "app/protools/operations.h"
#include "app/protools/request.h"
#include "app/protools/wire.h"
#include "core/base/error.h"
#include "ptsl.grpc.pb.h"
#include "support/fake_ptsl_server.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::answer;
using test::failure;
using test::FakeAnswer;
using test::FakePtslServer;
using test::task_started;

// Waits short enough for tests; the real ones differ only in length.
PtslTimings quick() {
  PtslTimings t;
  t.connect_timeout = 800ms;
  t.call_timeout = 2s;
  t.poll_interval = 5ms;
  t.task_limit = 2s;
  return t;
}

FakeAnswer no_header(std::string body = {}) {
  FakeAnswer a;
  a.status = std::nullopt;
  a.body = std::move(body);
  return a;
}

FakeAnswer poll(std::string body, std::optional<int32_t> header_status = 3) {
  FakeAnswer a;
  a.status = header_status;
  a.body = std::move(body);
  return a;
}

TEST(ProToolsRequest, GoldenBytes) {
  auto bytes = [](int32_t command, const std::string& session, const protools::Body& body) {
    return ptsl_request(command, session, body).SerializeAsString();
  };
  // Command 0 has no command field, but the version keeps the header from being empty.
  EXPECT_EQ(bytes(0, "", nullptr), std::string("\x0A\x02\x18\x05", 4));
  EXPECT_EQ(bytes(70, "", protools::register_body()),
            std::string("\x0A\x04\x10\x46\x18\x05\x12\x37", 8) +
                R"({"application_name":"Vellora","company_name":"Vellora"})");
  EXPECT_EQ(bytes(12, "fake-session", protools::task_status_body("t1")),
            std::string("\x0A\x12\x10\x0C\x18\x05\x22\x0C", 8) + "fake-session" + std::string("\x12\x10", 2) +
                R"({"task_id":"t1"})");
  EXPECT_EQ(bytes(128, "", nullptr), std::string("\x0A\x05\x10\x80\x01\x18\x05", 7));
}

// An object that is missing or isn't one says why Pro Tools scripting isn't available.
TEST(ProToolsWire, AnObjectThatCannotBeLoadedSaysWhy) {
  test::TempDir dir;
  test::write_file(dir / "broken" / kPtslWireFile, "not a shared object");
  std::filesystem::create_directories(dir / "empty");
  const std::string missing = std::string(kProToolsScriptingMissing) + ": ";
  for (const auto& [folders, reason] :
       std::vector<std::pair<std::vector<std::filesystem::path>, std::string>>{
           {{dir / "empty", dir / "gone"},
            "libvellora-protools.so is in none of " + (dir / "empty").string() + ", " +
                (dir / "gone").string()},
           {{dir / "empty", dir / "broken"}, (dir / "broken" / kPtslWireFile).string()},
       }) {
    try {
      load_ptsl_wire(folders);
      ADD_FAILURE() << reason;
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e).rfind(missing + reason, 0), 0u) << error_text(e);
    }
  }
}

TEST(ProToolsClient, RegistersOnceAndSendsTheIdInEveryHeader) {
  FakePtslServer server;
  server.script(42, {answer(3, R"({"session_name":"Song"})")});
  PtslClient client(server.address(), quick());
  EXPECT_EQ(ptsl_send_command(client, 42, nullptr), json::parse(R"({"session_name":"Song"})"));
  EXPECT_EQ(ptsl_send_command(client, 42, nullptr)["session_name"], "Song");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].command, 70);
  EXPECT_EQ(requests[0].session_id, "");
  EXPECT_EQ(requests[0].version, 5);
  EXPECT_EQ(requests[0].body, R"({"application_name":"Vellora","company_name":"Vellora"})");
  for (size_t i : {1, 2}) {
    EXPECT_EQ(requests[i].command, 42);
    EXPECT_EQ(requests[i].session_id, "fake-session");
    EXPECT_EQ(requests[i].task_id, "");
    EXPECT_EQ(requests[i].body, "");
  }
  EXPECT_EQ(client.session_id, "fake-session");

  // Commands 13 and 70 go out without registering first.
  PtslClient fresh(server.address(), quick());
  ptsl_send_command(fresh, 13, nullptr);
  EXPECT_EQ(server.commands().back(), 13);
  EXPECT_EQ(server.requests().back().session_id, "");
  EXPECT_EQ(fresh.session_id, "");
}

TEST(ProToolsClient, RegistrationAnswers) {
  struct Case {
    FakeAnswer registration;
    std::string expected;  // the failure, or "" when registering succeeds
  };
  const std::vector<Case> cases = {
      {answer(4, R"({"session_id":"s-4"})"), ""},
      {no_header(R"({"session_id":"s-none"})"), ""},
      {answer(3, R"({"session_id":""})"), "Pro Tools refused the connection"},
      {answer(3, "", R"({"errors":[{"command_error_message":"Scripting is off in Preferences"}]})"),
       "Scripting is off in Preferences"},
      {answer(3, R"({"session_id":7})"), "Pro Tools refused the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registration.body + c.registration.error);
    FakePtslServer server;
    server.script(70, {c.registration});
    PtslClient client(server.address(), quick());
    EXPECT_EQ(failure([&] { ptsl_send_command(client, 42, nullptr); }),
              c.expected.empty() ? "(no failure)" : c.expected);
    if (c.expected.empty()) continue;
    // Nothing is kept, so the next command registers again.
    EXPECT_EQ(client.session_id, "");
    failure([&] { ptsl_send_command(client, 42, nullptr); });
    EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 70}));
  }
}

TEST(ProToolsClient, FirstAnswers) {
  struct Case {
    FakeAnswer first;
    std::string result;  // JSON text of the result, or the failure
  };
  const std::vector<Case> cases = {
      {answer(3, R"({"a":1})"), R"({"a":1})"},
      {answer(6, R"([1,2])"), "[1,2]"},
      {answer(3, ""), "null"},
      {answer(3, "not json"), "null"},
      {answer(3, "{\"name\":\"Mix\xC3\"}"), "{\"name\":\"Mix\\ufffd\"}"},
      {answer(4, "", R"({"errors":[{"command_error_message":"Session is busy"}]})"),
       "Pro Tools: Session is busy"},
      {answer(4, "", "garbage"), "Pro Tools: the command failed"},
      {answer(5), "Pro Tools returned status 5"},
      {answer(9), "Pro Tools returned status 9"},
      {answer(-3), "Pro Tools returned status -3"},
      {no_header(R"({"a":1})"), "Pro Tools returned status -1"},
      {task_started("", 1), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    FakePtslServer server;
    server.script(42, {c.first});
    PtslClient client(server.address(), quick());
    std::string got;
    try {
      got = ptsl_send_command(client, 42, nullptr).dump(-1, ' ', true);
    } catch (const std::exception& e) {
      got = error_text(e);
    }
    EXPECT_EQ(got, c.result);
    // Failures read from an answer keep the connection and the registration.
    EXPECT_TRUE(client.channel);
    EXPECT_EQ(client.session_id, "fake-session");
    // No task id means nothing to poll.
    EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 42}));
  }
}

TEST(ProToolsClient, PollsTheTaskUntilItEnds) {
  struct Case {
    std::vector<FakeAnswer> polls;
    std::string result;  // JSON text of the result, or the failure
    size_t polls_sent;
  };
  const std::vector<Case> cases = {
      {{poll(R"({"status":"TStatus_Queued"})"), poll(R"({"status":"TStatus_InProgress"})"),
        poll(R"({"status":"TStatus_TStatus_Completed","task_id":"t1"})")},
       R"({"status":"TStatus_TStatus_Completed","task_id":"t1"})",
       3},
      {{poll(R"({"status":"Pending"})", 0), poll(R"({"status":"CompletedWithBadResponse"})", 4)},
       R"({"status":"CompletedWithBadResponse"})",
       2},
      {{poll(R"({"status":2})"), poll(R"({"status":6})")}, R"({"status":6})", 2},
      {{poll(R"({"status":4294967299})")}, R"({"status":4294967299})", 1},
      {{poll(R"({"other":1})", 3)}, R"({"other":1})", 1},
      {{poll("", 3)}, "null", 1},
      {{poll(R"({"status":"completed"})")}, "Pro Tools: the task failed", 1},
      {{poll(R"({"status":"TStatus_Failed"})")}, "Pro Tools: the task failed", 1},
      {{poll(R"({"status":3.0})")}, "Pro Tools: the task failed", 1},
      {{poll(R"({"status":18446744073709551615})")}, "Pro Tools: the task failed", 1},
      {{poll(R"({"status":4})")}, "Pro Tools: the task failed", 1},
      {{poll(R"({"status":"InProgress"})"), poll(R"({"status":5})")},
       "Pro Tools is waiting for you: answer the dialog in Pro Tools, then try again",
       2},
      {{poll(R"({"status":null})", 5)},
       "Pro Tools is waiting for you: answer the dialog in Pro Tools, then try again",
       1},
      {{poll("", std::nullopt)}, "Pro Tools: the task failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    FakePtslServer server;
    server.script(2, {task_started("t1", 0)});
    server.script(12, c.polls);
    PtslClient client(server.address(), quick());
    std::string got;
    try {
      got = ptsl_send_command(client, 2, json{{"x", 1}}).dump();
    } catch (const std::exception& e) {
      got = error_text(e);
    }
    EXPECT_EQ(got, c.result);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2 + c.polls_sent);
    for (size_t i = 2; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].command, 12);
      EXPECT_EQ(requests[i].body, R"({"task_id":"t1"})");
      EXPECT_EQ(requests[i].session_id, "fake-session");
    }
  }
}

TEST(ProToolsClient, ATaskThatNeverEndsGivesUpAfterItsLimit) {
  FakePtslServer server;
  server.script(2, {task_started("t1")});
  server.script(12, {poll(R"({"status":"TStatus_InProgress"})")});
  auto timings = quick();
  timings.task_limit = 100ms;
  PtslClient client(server.address(), timings);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 2, nullptr); }),
            "Pro Tools: still running after an hour; check Pro Tools");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_GE(server.commands().size(), 4u);
  EXPECT_TRUE(client.channel);
}

TEST(ProToolsClient, NothingListening) {
  PtslClient client("127.0.0.1:" + std::to_string(test::closed_port()), quick());
  auto start = std::chrono::steady_clock::now();
  std::string text = failure([&] { ptsl_send_command(client, 43, nullptr); });
  EXPECT_EQ(text.rfind("Pro Tools isn't listening for scripting: could not connect to 127.0.0.1:", 0), 0u)
      << text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
  EXPECT_FALSE(client.channel);

  // A Pro Tools that starts later is found by the next command.
  FakePtslServer server;
  client.address = server.address();
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 43, nullptr); }), "(no failure)");
}

TEST(ProToolsClient, APeerThatNeverSpeaksCostsOnlyTheConnectTimeout) {
  test::SilentListener silent;
  PtslClient client(silent.address(), PtslTimings{});
  auto start = std::chrono::steady_clock::now();
  std::string text = failure([&] { ptsl_send_command(client, 43, nullptr); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text,
            "Pro Tools isn't listening for scripting: no answer from " + silent.address() + " within 800 ms");
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(client.channel);
}

TEST(ProToolsClient, AFailedCallDropsTheConnectionAndTheRegistration) {
  FakePtslServer server;
  FakeAnswer stall;
  stall.stall = true;
  auto timings = quick();
  timings.call_timeout = 300ms;
  PtslClient client(server.address(), timings);
  ptsl_send_command(client, 42, nullptr);
  ASSERT_EQ(client.session_id, "fake-session");

  // A call Pro Tools never answers ends at its deadline.
  server.script(43, {stall, answer(3, R"({"session_path":{"path":"/S/S.ptx"}})")});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 43, nullptr); }), kProToolsNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(client.channel);
  EXPECT_EQ(client.session_id, "");
  // The next command connects and registers anew.
  ptsl_send_command(client, 43, nullptr);
  EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 42, 43, 70, 43}));

  // A gRPC error from Pro Tools, here during a poll, does the same.
  server.script(2, {task_started("t1")});
  server.script(12, {[] {
                  FakeAnswer a;
                  a.grpc_error = 13;  // INTERNAL
                  return a;
                }()});
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 2, nullptr); }), "Pro Tools: scripted failure");
  EXPECT_FALSE(client.channel);
  EXPECT_EQ(client.session_id, "");
}

// A hung Pro Tools costs a save about what the other DAWs' waits cost, and is told in plain
// words; a task that runs longer than one call's wait is still followed to its end.
TEST(ProToolsClient, AHungCallEndsAtTheUsualWaitButATaskRunsOn) {
  FakePtslServer server;
  FakeAnswer stall;
  stall.stall = true;
  server.script(18, {stall});
  PtslClient client(server.address(), PtslTimings{});
  ptsl_send_command(client, 43, nullptr);
  auto start = std::chrono::steady_clock::now();
  // A save that ran out of time was delivered: Pro Tools may still do it.
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 18, nullptr); }), kProToolsMayStillDoIt);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);

  auto timings = quick();
  timings.call_timeout = 300ms;
  timings.poll_interval = 100ms;
  PtslClient bouncing(server.address(), timings);
  server.script(28, {task_started("t1")});
  std::vector<FakeAnswer> polls(8, poll(R"({"status":"TStatus_InProgress"})"));
  polls.push_back(poll(R"({"status":"TStatus_Completed"})"));
  server.script(12, polls);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([&] { ptsl_send_command(bouncing, 28, nullptr); }), "(no failure)");
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3 * timings.call_timeout);
}

TEST(ProToolsClient, AServerThatGoesAwayMidCall) {
  auto server = std::make_unique<FakePtslServer>();
  FakeAnswer stall;
  stall.stall = true;
  server->script(43, {stall});
  PtslClient client(server->address(), quick());
  auto pending = std::async(std::launch::async,
                            [&] { return failure([&] { ptsl_send_command(client, 43, nullptr); }); });
  ASSERT_TRUE(server->wait_for_requests(2));
  server->stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  // Worded for the user, not as the transport's "Socket closed".
  EXPECT_EQ(pending.get(), kProToolsClosedConnection);
  EXPECT_FALSE(client.channel);
  EXPECT_EQ(client.session_id, "");
  // With the server gone the next command cannot connect.
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 43, nullptr); }).rfind(kProToolsNotListening, 0), 0u);
}

// A scripting service that answers every call with bytes that are no Response.
struct GarbledService final : ::ptsl::PTSL::WithRawCallbackMethod_SendGrpcRequest<::ptsl::PTSL::Service> {
  grpc::ServerUnaryReactor* SendGrpcRequest(grpc::CallbackServerContext* context, const grpc::ByteBuffer*,
                                            grpc::ByteBuffer* response) override {
    static const char kGarbage[] = "\xff\xff\xff\xff";
    grpc::Slice slice(kGarbage, sizeof kGarbage - 1);
    *response = grpc::ByteBuffer(&slice, 1);
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

TEST(ProToolsClient, AnAnswerThatCantBeDecodedSaysSo) {
  GarbledService service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server && port > 0);
  PtslClient client("127.0.0.1:" + std::to_string(port), quick());
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 43, nullptr); }),
            "Pro Tools: the answer could not be read");
  EXPECT_FALSE(client.channel);
  server->Shutdown();
}

// Floods of every shape are told as too large, at once rather than at the end of the call's wait,
// and one after another leave the client working.
TEST(ProToolsClient, AnAnswerTooLargeIsToldAsSo) {
  FakePtslServer server;
  const std::string flood(17 * 1024 * 1024, 'x');
  auto body = [&] { return answer(3, "{\"s\":\"" + flood + "\"}"); };
  auto error = [&] { return answer(4, "", flood); };
  auto task = [&] {
    FakeAnswer a = task_started(flood);
    return a;
  };
  auto timings = quick();
  timings.call_timeout = 5s;
  PtslClient client(server.address(), timings);
  const std::string costly = "[" + [] {
    std::string many;
    for (int i = 0; i < 1000000; ++i) many += "[],";
    return many;
  }() + "[]]";
  int round = 0;
  for (const auto& flooding : {body(), error(), task(), body(), error(), task(), body(), body()}) {
    SCOPED_TRACE(round++);
    server.script(43, {flooding});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] { ptsl_send_command(client, 43, nullptr); }), kProToolsAnswerTooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
  // An answer small enough to take but too costly to read says what it was.
  server.script(43, {answer(3, costly)});
  EXPECT_NE(failure([&] { ptsl_send_command(client, 43, nullptr); }).find("more memory to read"),
            std::string::npos);
  server.script(43, {answer(3, R"({"session_path":{"path":"/S/S.ptx"}})")});
  EXPECT_EQ(failure([&] { ptsl_send_command(client, 43, nullptr); }), "(no failure)");
}

TEST(ProToolsClient, AddressesThatAreNotAHostAndPort) {
  for (const char* address : {"", "http://127.0.0.1:31416", "127.0.0.1:port", "127.0.0.1:70000", "a b:1",
                              "[::1", "host:1/path", "user@host:1", ":31416"}) {
    PtslClient client(address, quick());
    std::string text = failure([&] { ptsl_send_command(client, 43, nullptr); });
    EXPECT_EQ(text, "invalid URI \"http://" + std::string(address) + "\": expected a host and a port")
        << address;
    EXPECT_FALSE(client.channel);
  }
}

TEST(ProToolsClient, TheLockIsGrantedInTheOrderAsked) {
  SharedPtslClient shared(PtslClient("127.0.0.1:1"));
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> waiters;
  {
    auto held = shared.lock();
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&, i] {
        auto guard = shared.lock();
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      });
      // The next waiter starts only once this one is in the queue.
      auto until = std::chrono::steady_clock::now() + 20s;
      while (shared.queue_length() < static_cast<size_t>(i + 2) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(shared.queue_length(), 0u);
}

TEST(ProToolsOperations, SessionState) {
  struct Case {
    std::vector<std::pair<int32_t, FakeAnswer>> answers;
    std::string expected;  // the state's JSON, "null" for no session, or the failure
    std::vector<int32_t> sent;
  };
  auto err = [](std::string message) {
    return answer(4, "", R"({"errors":[{"command_error_message":")" + message + R"("}]})");
  };
  const std::vector<Case> cases = {
      {{{43, answer(3, R"({"session_path":{"path":"/Volumes/Work/Song/"}})")},
        {42, answer(3, R"({"session_name":"Song"})")},
        {59, answer(3, R"({"current_setting":"TS_TransportRecording"})")},
        {35, answer(3, R"({"sample_rate":"SR_48000"})")}},
       R"({"name":"Song","path":"/Volumes/Work/Song/Song.ptx","playing":true,"recording":true,"sampleRate":48000})",
       {70, 43, 42, 59, 35}},
      {{{43, answer(3, R"({"session_path":{"path":"/W/Mix.PTX"}})")},
        {42, err("nope")},
        {59, answer(3, R"({"current_setting":4})")},
        {35, answer(3, R"({"sample_rate":96000.0})")}},
       R"({"name":"","path":"/W/Mix.PTX","playing":true,"recording":false,"sampleRate":null})",
       {70, 43, 42, 59, 35}},
      {{{43, answer(3, R"({"session_path":{"path":"/W/Song"}})")}, {42, err("nope")}},
       R"({"name":"","path":"/W/Song/.ptx","playing":false,"recording":false,"sampleRate":null})",
       {70, 43, 42, 59, 35}},
      {{{43, answer(3, R"({"session_path":{"path":""}})")}}, "null", {70, 43}},
      {{{43, err("NO SESSION is open")}}, "null", {70, 43}},
      {{{43, err("The session is not open")}}, "null", {70, 43}},
      {{{43, err("Session Not Open")}}, "Pro Tools: Session Not Open", {70, 43}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FakePtslServer server;
    for (const auto& [command, a] : c.answers) server.script(command, {a});
    PtslClient client(server.address(), quick());
    std::string got;
    try {
      got = protools_state_json(ptsl_session_state(client)).dump();
    } catch (const std::exception& e) {
      got = error_text(e);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(server.commands(), c.sent);
  }

  PtslClient away("127.0.0.1:" + std::to_string(test::closed_port()), quick());
  EXPECT_EQ(failure([&] { ptsl_session_state(away); }).rfind("Pro Tools isn't listening for scripting: ", 0),
            0u);
}

TEST(ProToolsOperations, ImportSendsThePathsAsGiven) {
  FakePtslServer server;
  server.script(2, {task_started("imp")});
  server.script(12, {poll(R"({"status":"TStatus_InProgress"})"), poll(R"({"status":"TStatus_Completed"})")});
  PtslClient client(server.address(), quick());
  ptsl_import_audio(client, {"/Audio/Señal 1.wav", "/Audio/b.wav"});
  auto requests = server.requests();
  ASSERT_EQ(server.commands(), (std::vector<int32_t>{70, 2, 12, 12}));
  EXPECT_EQ(requests[1].body,
            protools::body_text(protools::import_audio_body({"/Audio/Señal 1.wav", "/Audio/b.wav"})));
  EXPECT_NE(requests[1].body.find(R"("file_list":["/Audio/Señal 1.wav","/Audio/b.wav"])"), std::string::npos);

  server.script(2, {task_started("imp")});
  server.script(12, {poll(R"({"status":5})")});
  EXPECT_EQ(failure([&] { ptsl_import_audio(client, {}); }),
            "Pro Tools is waiting for you: answer the dialog in Pro Tools, then try again");
}

TEST(ProToolsOperations, MixSources) {
  FakePtslServer server;
  server.script(128, {answer(3, R"({"source_list":["Out 1-2",3,"Out 3-4"]})"),
                      answer(3, R"({"source_list":["Bus 1-2",{"name":"x"}]})")});
  PtslClient client(server.address(), quick());
  auto sources = ptsl_mix_sources(client);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].kind, "output");
  EXPECT_EQ(sources[0].name, "Out 1-2");
  EXPECT_EQ(sources[1].name, "Out 3-4");
  EXPECT_EQ(sources[2].kind, "bus");
  EXPECT_EQ(sources[2].name, "Bus 1-2");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body, R"({"type":1})");
  EXPECT_EQ(requests[2].body, R"({"type":2})");

  // Outputs that cannot be listed leave the busses.
  server.script(128, {answer(4), answer(3, R"({"source_list":["Bus 1-2"]})")});
  sources = ptsl_mix_sources(client);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].kind, "bus");

  PtslClient away("127.0.0.1:" + std::to_string(test::closed_port()), quick());
  EXPECT_TRUE(ptsl_mix_sources(away).empty());
}

TEST(ProToolsOperations, SessionInfoAsksThreeThingsAndKeepsWhatItGets) {
  FakePtslServer server;
  server.script(3, {answer(3, R"({"track_list":[{"name":"Kick","type":"TT_Audio"}]})")});
  server.script(16, {answer(3, R"({"file_locations":[{"path":"/A/Kick.wav","info":{"is_online":true}}]})")});
  server.script(30, {answer(3, R"({"session_info":"PLUG-INS LISTING\nAvid\tEQ3\t1\tAAX\t\t2\n"})")});
  PtslClient client(server.address(), quick());
  auto info = protools_session_info_json(ptsl_session_info(client));
  EXPECT_EQ(info["tracks"].size(), 1u);
  EXPECT_EQ(info["media"].size(), 1u);
  EXPECT_EQ(info["plugins"][0]["instances"], 2);
  auto requests = server.requests();
  ASSERT_EQ(server.commands(), (std::vector<int32_t>{70, 3, 16, 30}));
  EXPECT_EQ(requests[1].body,
            R"({"page_limit":1000,"track_filter_list":[{"filter":1,"is_inverted":false}]})");
  EXPECT_EQ(requests[2].body, R"({"file_filters":[1],"page_limit":5000})");
  EXPECT_EQ(requests[3].body, protools::body_text(protools::session_text_body()));

  // Media and the text are optional; the tracks are not.
  server.script(16, {answer(4)});
  server.script(30, {answer(3, R"({"session_info":12})")});
  info = protools_session_info_json(ptsl_session_info(client));
  EXPECT_EQ(info["tracks"].size(), 1u);
  EXPECT_TRUE(info["media"].empty());
  EXPECT_TRUE(info["plugins"].empty());
  server.script(3, {answer(4, "", R"({"errors":[{"command_error_message":"No tracks"}]})")});
  EXPECT_EQ(failure([&] { ptsl_session_info(client); }), "Pro Tools: No tracks");
}

}  // namespace
}  // namespace vellora
