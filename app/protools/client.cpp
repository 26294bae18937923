#include "app/protools/client.h"

#include <grpcpp/grpcpp.h>

#include <limits>
#include <thread>

#include "app/protools/request.h"
#include "core/base/error.h"
#include "ptsl.grpc.pb.h"

namespace vellora {

struct PtslChannel {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<::ptsl::PTSL::Stub> stub;
};

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace command = protools::command;

// Answers are outside input: a session's file list or text summary may be large, but not
// without limit.
constexpr int kMaxAnswerBytes = 64 * 1024 * 1024;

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

// gRPC's deadlines on the monotonic clock, so a change of the wall clock cannot stretch a wait.
gpr_timespec deadline_after(std::chrono::milliseconds wait) {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(wait.count(), GPR_TIMESPAN));
}

std::shared_ptr<PtslChannel> connect(const PtslClient& client) {
  std::string target = grpc_target(client.address);
  grpc::ChannelArguments args;
  // Pro Tools sits on this machine or the studio's network; a proxy set for the web must
  // not carry its calls.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // A channel of its own for every connect: a shared subchannel would keep the back-off of an
  // earlier refused attempt, and a Pro Tools started since would wait for it.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetMaxReceiveMessageSize(kMaxAnswerBytes);
  auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  auto deadline = deadline_after(client.timings.connect_timeout);
  auto state = channel->GetState(/*try_to_connect=*/true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      throw Error(kProToolsNotListening, Error("could not connect to " + client.address));
    }
    if (!channel->WaitForStateChange(state, deadline)) {
      throw Error(kProToolsNotListening,
                  Error("no answer from " + client.address + " within " +
                        std::to_string(client.timings.connect_timeout.count()) + " ms"));
    }
    state = channel->GetState(/*try_to_connect=*/true);
  }
  auto out = std::make_shared<PtslChannel>();
  out->stub = ::ptsl::PTSL::NewStub(channel);
  out->channel = std::move(channel);
  return out;
}

std::string status_text(const grpc::Status& status) {
  if (!status.error_message().empty()) return status.error_message();
  return "gRPC status " + std::to_string(static_cast<int>(status.error_code()));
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

void register_client(PtslClient& client) {
  auto answer = ptsl_unary_call(client, command::register_connection, protools::register_body());
  std::string id = protools::string_member(protools::parse_answer_json(answer.body_json), "session_id");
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
    json body = protools::parse_answer_json(poll.body_json);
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

}  // namespace

::ptsl::Request ptsl_request(int32_t command, const std::string& session_id, const protools::Body& body) {
  ::ptsl::Request request;
  auto* header = request.mutable_header();
  header->set_command(command);
  header->set_version(protools::kProtocolVersion);
  header->set_session_id(session_id);
  request.set_request_body_json(protools::body_text(body));
  return request;
}

PtslClient::PtslClient(std::string address_, PtslTimings timings_)
    : address(std::move(address_)), timings(timings_) {}

void PtslClient::drop_connection() {
  channel.reset();
  session_id.clear();
}

PtslAnswer ptsl_unary_call(PtslClient& client, int32_t command, const protools::Body& body) {
  if (!client.channel) client.channel = connect(client);
  // The channel reconnects by itself after the connection idles; only one that was shut
  // down can no longer take a call.
  if (client.channel->channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
    throw Error("PTSL not ready: the channel is shut down");
  }
  ::ptsl::Request request = ptsl_request(command, client.session_id, body);
  if (request.ByteSizeLong() > std::numeric_limits<uint32_t>::max()) {
    throw Error("Pro Tools: the request is too large to send");
  }
  grpc::ClientContext context;
  context.set_deadline(deadline_after(client.timings.call_timeout));
  ::ptsl::Response response;
  grpc::Status status = client.channel->stub->SendGrpcRequest(&context, request, &response);
  if (!status.ok()) {
    client.drop_connection();
    // What the gRPC library says when the answer's bytes don't decode as a Response.
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED &&
        status.error_message() == "No message returned for unary request") {
      throw Error("Pro Tools: the answer could not be read");
    }
    throw Error("Pro Tools: " + status_text(status));
  }
  PtslAnswer answer;
  if (response.has_header())
    answer.header = PtslAnswerHeader{response.header().task_id(), response.header().status()};
  answer.body_json = std::move(*response.mutable_response_body_json());
  answer.error_json = std::move(*response.mutable_response_error_json());
  return answer;
}

json ptsl_send_command(PtslClient& client, int32_t command, const protools::Body& body) {
  if (client.session_id.empty() && command != command::host_ready_check &&
      command != command::register_connection) {
    register_client(client);
  }
  auto first = ptsl_unary_call(client, command, body);
  int32_t status = first.header ? first.header->status : -1;
  switch (status) {
    case 0:
    case 1:
    case 2:
      return wait_for_task(client, first.header->task_id);
    case 3:
    case 6:
      return protools::parse_answer_json(first.body_json);
    case 4:
      throw Error("Pro Tools: " +
                  protools::command_error_message(first.error_json).value_or("the command failed"));
    default:
      throw Error("Pro Tools returned status " + std::to_string(status));
  }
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
