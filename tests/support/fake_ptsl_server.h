#pragma once
// A stand-in for Pro Tools' scripting service, speaking the same protocol: it records every
// request and plays the answers a test scripted for each command number.
//
//   vellora::test::FakePtslServer server;                 // listens on 127.0.0.1, any port
//   server.script(43, {answer(3, R"({"session_path":{"path":"/s/a.ptx"}})")});
//   PtslClient client(server.address());
//   ... server.commands() == {70, 43}

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace grpc {
class Server;
}

namespace vellora::test {

// One scripted answer to one request.
struct FakeAnswer {
  // The header's status; none sends an answer without a header.
  std::optional<int32_t> status = 3;
  std::string task_id;
  std::string body;
  std::string error;
  // Fails the call with this gRPC status code instead of answering.
  int grpc_error = 0;
  // Answers nothing until the call is cancelled or the server stops.
  bool stall = false;
};

// A finished answer with `body`.
FakeAnswer answer(int32_t status, std::string body = {}, std::string error = {});
// A first answer that starts task `task_id`.
FakeAnswer task_started(std::string task_id, int32_t status = 1);

// How the stand-in treats the next request that changes something (save, save as, open,
// import, bounce, new memory location) while it plays a session.
enum class FakeBehaviour {
  // Does what was asked and answers that it finished.
  does_it,
  // Answers that it finished and does nothing.
  claims_only,
  // Never answers.
  hangs,
  // Drops the connection, as a Pro Tools that quit does.
  dies,
  // Answers "completed" with a body that is no JSON, and does nothing.
  garbage,
};

// The session the stand-in plays when asked to (`FakePtslServer::play`): what it has open and
// what that session holds, changed by the requests as Pro Tools would.
struct FakeSession {
  // The open session file; empty when none is open.
  std::string open;
  std::vector<std::string> memory_locations;
  std::vector<std::string> tracks;
};

// One request as the server received it.
struct ReceivedRequest {
  int32_t command = 0;
  int32_t version = 0;
  std::string session_id;
  std::string task_id;
  std::string body;
};

class FakePtslServer {
 public:
  FakePtslServer();
  ~FakePtslServer();
  FakePtslServer(const FakePtslServer&) = delete;
  FakePtslServer& operator=(const FakePtslServer&) = delete;

  // "127.0.0.1:PORT".
  std::string address() const;

  // Answers for `command`, played in order; the last one then repeats. Registration (70)
  // answers with the session id "fake-session" and other commands finish with an empty
  // body until scripted.
  void script(int32_t command, std::vector<FakeAnswer> answers);

  // Whether a command that makes a file, answered without a failure, writes it first, as Pro
  // Tools does: a new session (0) its "<location>/<name>/<name>.ptx", a save under a new name
  // (19) "<location>/<name>.ptx", a bounce (28) "<directory>/<file name>.wav". On at the start;
  // off plays a Pro Tools that says it finished and wrote nothing.
  void write_files(bool on);

  // Plays a Pro Tools with `session` open from now on: the session's path and name, its memory
  // locations and tracks are answered from it, and saves, opens, imports, bounces and new
  // memory locations change it (and write the files) as `behave` says, one request at a time.
  // Scripted answers still win for their commands.
  void play(FakeSession session);
  // The behaviour of the next requests that change something.
  void behave(FakeBehaviour behaviour);
  FakeSession session();
  // Puts another session in front, as a user switching in Pro Tools does.
  void switch_to(const std::string& open);

  std::vector<ReceivedRequest> requests();
  // The command numbers received, in order.
  std::vector<int32_t> commands();
  // Waits until `count` requests have arrived; false after the deadline.
  bool wait_for_requests(size_t count);

  // Stops listening and cuts every open call.
  void stop();

  struct Service;

 private:
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

// The whole text of the error `body` throws, or "(no failure)".
std::string failure(const std::function<void()>& body);

// A loopback port nothing listens on.
int closed_port();

// A socket on loopback that accepts connections and never says a word.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::string address() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vellora::test
