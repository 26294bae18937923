// The shared object "libvellora-protools.so": the gRPC channel to Pro Tools and its one call.
// Built apart from the program and loaded by it on first use (see wire.h); it links gRPC and
// protobuf, and nothing of the program.
#include "app/protools/wire.h"

#include <grpcpp/grpcpp.h>

#include <exception>
#include <limits>
#include <memory>

#include "app/protools/request.h"
#include "ptsl.grpc.pb.h"

namespace vellora {
namespace {

struct Channel {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<::ptsl::PTSL::Stub> stub;
};

// gRPC's deadlines on the monotonic clock, so a change of the wall clock cannot stretch a wait.
gpr_timespec deadline_after(std::chrono::milliseconds wait) {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(wait.count(), GPR_TIMESPAN));
}

PtslConnectOutcome connect(const std::string& target, std::chrono::milliseconds timeout, int max_answer_bytes,
                           void** out) {
  try {
    grpc::ChannelArguments args;
    // Pro Tools sits on this machine or the studio's network; a proxy set for the web must
    // not carry its calls.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // A channel of its own for every connect: a shared subchannel would keep the back-off of an
    // earlier refused attempt, and a Pro Tools started since would wait for it.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(max_answer_bytes);
    auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
    auto deadline = deadline_after(timeout);
    auto state = channel->GetState(/*try_to_connect=*/true);
    while (state != GRPC_CHANNEL_READY) {
      if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN)
        return PtslConnectOutcome::refused;
      if (!channel->WaitForStateChange(state, deadline)) return PtslConnectOutcome::no_answer;
      state = channel->GetState(/*try_to_connect=*/true);
    }
    auto opened = std::make_unique<Channel>();
    opened->stub = ::ptsl::PTSL::NewStub(channel);
    opened->channel = std::move(channel);
    *out = opened.release();
    return PtslConnectOutcome::ready;
  } catch (const std::exception&) {
    // Only memory can run out here; the caller says Pro Tools couldn't be reached.
    return PtslConnectOutcome::refused;
  }
}

PtslCallResult call(void* handle, int32_t command, const std::string& session_id,
                    const std::string& body_json, std::chrono::milliseconds timeout) {
  PtslCallResult result;
  try {
    auto& channel = *static_cast<Channel*>(handle);
    // The channel reconnects by itself after the connection idles; only one that was shut
    // down can no longer take a call.
    if (channel.channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) {
      result.outcome = PtslCallOutcome::shut_down;
      return result;
    }
    ::ptsl::Request request = ptsl_request_with_text(command, session_id, body_json);
    if (request.ByteSizeLong() > std::numeric_limits<uint32_t>::max()) {
      result.outcome = PtslCallOutcome::too_large;
      return result;
    }
    grpc::ClientContext context;
    context.set_deadline(deadline_after(timeout));
    ::ptsl::Response response;
    grpc::Status status = channel.stub->SendGrpcRequest(&context, request, &response);
    if (!status.ok()) {
      result.outcome = PtslCallOutcome::failed;
      result.status_code = static_cast<int>(status.error_code());
      result.status_message = status.error_message();
      return result;
    }
    result.outcome = PtslCallOutcome::answered;
    if (response.has_header()) {
      result.has_header = true;
      result.task_id = response.header().task_id();
      result.status = response.header().status();
    }
    result.body_json = std::move(*response.mutable_response_body_json());
    result.error_json = std::move(*response.mutable_response_error_json());
    return result;
  } catch (const std::exception& e) {
    result = PtslCallResult{};
    result.outcome = PtslCallOutcome::failed;
    result.status_code = static_cast<int>(grpc::StatusCode::INTERNAL);
    result.status_message = e.what();
    return result;
  }
}

void close(void* handle) {
  delete static_cast<Channel*>(handle);
}

constexpr PtslWire kWire{kPtslWireVersion, connect, call, close};

}  // namespace

::ptsl::Request ptsl_request_with_text(int32_t command, const std::string& session_id,
                                       const std::string& body_json) {
  ::ptsl::Request request;
  auto* header = request.mutable_header();
  header->set_command(command);
  header->set_version(protools::kProtocolVersion);
  header->set_session_id(session_id);
  request.set_request_body_json(body_json);
  return request;
}

}  // namespace vellora

extern "C" __attribute__((visibility("default"))) const vellora::PtslWire* vellora_ptsl_wire() {
  return &vellora::kWire;
}
