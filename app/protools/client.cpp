#include "app/protools/client.h"

#include <limits>
#include <thread>

#include "app/memory.h"
#include "app/protools/wire.h"
#include "core/base/error.h"

namespace vellora {

// An open channel of the loaded Pro Tools object, closed with the last reference to it.
struct PtslChannel {
  const PtslWire* wire = nullptr;
  void* handle = nullptr;

  PtslChannel(const PtslWire& w, void* h) : wire(&w), handle(h) {}
  PtslChannel(const PtslChannel&) = delete;
  PtslChannel& operator=(const PtslChannel&) = delete;
  ~PtslChannel() { wire->close(handle); }
};

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace command = protools::command;

// Answers are outside input: a session's file list or text summary of a large session runs to a
// few megabytes, but not without limit. gRPC refuses a larger answer from its length alone, before
// the bytes arrive, so a flood is told as one at once rather than running into the call's wait.
constexpr int kMaxAnswerBytes = 16 * 1024 * 1024;
// gRPC's status codes.
constexpr int kGrpcCancelled = 1;
constexpr int kGrpcDeadlineExceeded = 4;
constexpr int kGrpcResourceExhausted = 8;
constexpr int kGrpcUnimplemented = 12;
constexpr int kGrpcUnavailable = 14;

// The commands that change something in Pro Tools: one that ran out of time was delivered and
// may still be carried out.
bool changes_something(int32_t number) {
  switch (number) {
    case command::create_session:
    case command::open_session:
    case command::import_audio:
    case command::save_session:
    case command::save_session_as:
    case command::export_mix:
    case command::create_memory_location:
      return true;
    default:
      return false;
  }
}

// gRPC's text for a connection that went away ("Socket closed", "recvmsg:Connection reset by
// peer", "Connection refused" on a reconnect) means nothing to the user; what happened does.
bool connection_lost(const PtslCallResult& result) {
  return result.status_code == kGrpcUnavailable || result.status_code == kGrpcCancelled;
}

constexpr const char* kTaskFailed = "Pro Tools: the task failed";
constexpr const char* kWaitingForYou =
    "Pro Tools is waiting for you: answer the dialog in Pro Tools, then try again";
constexpr const char* kStillRunning = "Pro Tools: still running after an hour; check Pro Tools";

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The gRPC target for "host:port"; the address is refused unless "http://" + address is a
// plain URI naming a host and, optionally, a port (80 when none, as for any http URI).
std::string grpc_target(const std::string& address) {
  auto invalid = [&] { return Error("invalid URI \"http://" + address + "\": expected a host and a port"); };
  std::string_view rest = address;
  std::string_view host;
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) throw invalid();
    host = rest.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
            (c >= 'A' && c <= 'F'))) {
        throw invalid();
      }
    }
    rest.remove_prefix(close + 1);
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (host.empty()) throw invalid();
    for (char c : host) {
      if (!is_host_char(c)) throw invalid();
    }
    rest.remove_prefix(host.size());
  }
  std::string port = "80";
  if (!rest.empty()) {
    if (!rest.starts_with(':') || rest.size() < 2 || rest.size() > 6) throw invalid();
    unsigned value = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') throw invalid();
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) throw invalid();
    port = std::string(rest.substr(1));
  }
  return "dns:///" + std::string(host) + ":" + port;
}

std::shared_ptr<PtslChannel> connect(const PtslClient& client) {
  // The address is checked before the object is loaded: a mistyped one is the user's to fix.
  std::string target = grpc_target(client.address);
  const PtslWire& wire = ptsl_wire();
  void* handle = nullptr;
  switch (wire.connect(target, client.timings.connect_timeout, kMaxAnswerBytes, &handle)) {
    case PtslConnectOutcome::ready:
      return std::make_shared<PtslChannel>(wire, handle);
    case PtslConnectOutcome::refused:
      throw Error(kProToolsNotListening, Error("could not connect to " + client.address));
    case PtslConnectOutcome::no_answer:
      break;
  }
  throw Error(kProToolsNotListening, Error("no answer from " + client.address + " within " +
                                           std::to_string(client.timings.connect_timeout.count()) + " ms"));
}

// What gRPC said when a call failed: its message, or the status code when it gave none.
std::string status_text(const PtslCallResult& result) {
  if (!result.status_message.empty()) return result.status_message;
  return "gRPC status " + std::to_string(result.status_code);
}

// A status number in a task-status answer: integers by their low 32 bits, anything else
// (a fraction, an unsigned value beyond the signed range) as -1.
int64_t status_number(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(n));
  }
  if (value.is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
  return -1;
}

// An answer's JSON; one too costly to read gives back what it took before the refusal goes on.
json parse_answer(std::string_view text) {
  try {
    return protools::parse_answer_json(text);
  } catch (const Error&) {
    give_back_freed_memory();
    throw;
  }
}

void register_client(PtslClient& client) {
  auto answer = ptsl_unary_call(client, command::register_connection, protools::register_body());
  std::string id = protools::string_member(parse_answer(answer.body_json), "session_id");
  if (id.empty()) {
    throw Error(
        protools::command_error_message(answer.error_json).value_or("Pro Tools refused the connection"));
  }
  client.session_id = std::move(id);
}

json wait_for_task(PtslClient& client, const std::string& task_id) {
  if (task_id.empty()) return nullptr;
  auto start = Clock::now();
  while (true) {
    std::this_thread::sleep_for(client.timings.poll_interval);
    auto poll = ptsl_unary_call(client, command::task_status, protools::task_status_body(task_id));
    json body = parse_answer(poll.body_json);
    const json& status = protools::member(body, "status");
    protools::TaskStatus meaning = protools::TaskStatus::Failed;
    if (status.is_string()) {
      meaning = protools::task_status(status.get_ref<const std::string&>());
    } else if (status.is_number()) {
      meaning = protools::task_status(status_number(status));
    } else if (poll.header) {
      meaning = protools::task_status(poll.header->status);
    }
    switch (meaning) {
      case protools::TaskStatus::Finished:
        return body;
      case protools::TaskStatus::Failed:
        throw Error(kTaskFailed);
      case protools::TaskStatus::WaitingForUser:
        throw Error(kWaitingForYou);
      case protools::TaskStatus::Running:
        if (Clock::now() - start > client.timings.task_limit) throw Error(kStillRunning);
        break;
    }
  }
}

json send_registered(PtslClient& client, int32_t command, const protools::Body& body) {
  auto first = ptsl_unary_call(client, command, body);
  int32_t status = first.header ? first.header->status : -1;
  switch (status) {
    case 0:
    case 1:
    case 2:
      return wait_for_task(client, first.header->task_id);
    case 3:
    case 6:
      return parse_answer(first.body_json);
    case 4:
      throw Error("Pro Tools: " +
                  protools::command_error_message(first.error_json).value_or("the command failed"));
    default:
      throw Error("Pro Tools returned status " + std::to_string(status));
  }
}

}  // namespace

PtslClient::PtslClient(std::string address_, PtslTimings timings_)
    : address(std::move(address_)), timings(timings_) {}

void PtslClient::drop_connection() {
  channel.reset();
  session_id.clear();
}

PtslAnswer ptsl_unary_call(PtslClient& client, int32_t command, const protools::Body& body) {
  if (!client.channel) client.channel = connect(client);
  const PtslChannel& channel = *client.channel;
  PtslCallResult result = channel.wire->call(channel.handle, command, client.session_id,
                                             protools::body_text(body), client.timings.call_timeout);
  switch (result.outcome) {
    case PtslCallOutcome::answered:
      break;
    case PtslCallOutcome::shut_down:
      throw Error("PTSL not ready: the channel is shut down");
    case PtslCallOutcome::too_large:
      throw Error("Pro Tools: the request is too large to send");
    case PtslCallOutcome::failed:
      client.drop_connection();
      // What the gRPC library says when the answer's bytes don't decode as a Response.
      if (result.status_code == kGrpcUnimplemented &&
          result.status_message == "No message returned for unary request") {
        throw Error("Pro Tools: the answer could not be read");
      }
      if (result.status_code == kGrpcDeadlineExceeded) throw Error(kProToolsNoAnswer);
      if (result.status_code == kGrpcResourceExhausted) {
        // The bytes gRPC took in before it refused the answer stay with its threads' arenas
        // otherwise, and a peer that sends one flood after another builds them up.
        give_back_freed_memory();
        throw Error(kProToolsAnswerTooLarge);
      }
      if (connection_lost(result)) throw Error(kProToolsClosedConnection);
      throw Error("Pro Tools: " + status_text(result));
  }
  PtslAnswer answer;
  if (result.has_header) answer.header = PtslAnswerHeader{std::move(result.task_id), result.status};
  answer.body_json = std::move(result.body_json);
  answer.error_json = std::move(result.error_json);
  return answer;
}

json ptsl_send_command(PtslClient& client, int32_t command, const protools::Body& body) {
  if (client.session_id.empty() && command != command::host_ready_check &&
      command != command::register_connection) {
    register_client(client);
  }
  try {
    return send_registered(client, command, body);
  } catch (const Error& e) {
    // Pro Tools had the request when the wait ran out: saying only that it didn't answer would
    // let the user try again and get the thing done twice.
    if (e.message() == kProToolsNoAnswer && changes_something(command)) throw Error(kProToolsMayStillDoIt);
    throw;
  }
}

std::string protools_failure_text(const std::exception& e) {
  std::string text = error_text(e);
  return text.starts_with("Pro Tools") ? text : "Pro Tools: " + text;
}

SharedPtslClient::Guard SharedPtslClient::lock() {
  std::unique_lock lock(mutex_);
  uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  return Guard(*this);
}

size_t SharedPtslClient::queue_length() {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(next_ticket_ - serving_);
}

void SharedPtslClient::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

}  // namespace vellora
