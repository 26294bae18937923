#pragma once
// The Pro Tools scripting client: one gRPC channel to the address the user set, the
// registration id, and the one call every user goes through (`ptsl_send_command`), which
// registers when needed and follows a command that runs as a task until it ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/connect/protools/protools_protocol.h"

namespace vellora {

// How long the client waits for each step. Every wait is bounded, so a Pro Tools that
// accepts a connection and then says nothing cannot hold a command past its deadline.
struct PtslTimings {
  std::chrono::milliseconds connect_timeout{800};
  // For the answer to one call, as long as the other DAWs get. Work that takes longer (a
  // bounce, a new session) runs as a task that Pro Tools answers at once and is then polled,
  // each poll with this wait, up to `task_limit`.
  std::chrono::milliseconds call_timeout{std::chrono::seconds(6)};
  // Between the first answer and the first poll, and between polls.
  std::chrono::milliseconds poll_interval{750};
  // A task still running after this long since the first answer ends the wait.
  std::chrono::milliseconds task_limit{std::chrono::hours(1)};
};

// An open gRPC channel to Pro Tools with its stub; defined with the client.
struct PtslChannel;

// The one client of the process. Used only through `lock_ptsl_client`'s guard.
struct PtslClient {
  explicit PtslClient(std::string address, PtslTimings timings = {});

  // Host and port, joined by a colon, as "protools.address" held at start.
  std::string address;
  PtslTimings timings;
  // Absent until the first connect succeeds, and after a failed call.
  std::shared_ptr<PtslChannel> channel;
  // The registration id; empty means not registered.
  std::string session_id;

  // Forgets the channel and the registration, so the next command connects and registers
  // anew.
  void drop_connection();
};

// The header of an answer.
struct PtslAnswerHeader {
  std::string task_id;
  int32_t status = 0;
};

// One decoded answer of a call.
struct PtslAnswer {
  // Absent when the answer carried none.
  std::optional<PtslAnswerHeader> header;
  std::string body_json;
  std::string error_json;
};

// One gRPC call of `command` with `body` (null for none). Connects first when the client
// has no channel. A failed call drops the channel and the registration.
PtslAnswer ptsl_unary_call(PtslClient& client, int32_t command, const protools::Body& body);

// Sends `command` with `body`, registering first when needed and polling the task the
// command starts until it ends; the finished answer's JSON body (null when it has none). A
// command that changes something and ran out of time fails with kProToolsMayStillDoIt.
nlohmann::json ptsl_send_command(PtslClient& client, int32_t command, const protools::Body& body);

// The client behind a lock that is granted in the order it was asked for, so a long task
// holds everyone up but no user waits forever behind later arrivals.
class SharedPtslClient {
 public:
  explicit SharedPtslClient(PtslClient client) : client_(std::move(client)) {}

  // Exclusive use of the client while it lives.
  class Guard {
   public:
    explicit Guard(SharedPtslClient& owner) : owner_(&owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->unlock();
    }
    PtslClient& operator*() const { return owner_->client_; }
    PtslClient* operator->() const { return &owner_->client_; }

   private:
    SharedPtslClient* owner_;
  };

  // `lock_ptsl_client`: waits its turn, then hands over the client.
  Guard lock();

  // The holder and the waiters, right now.
  size_t queue_length();

 private:
  void unlock();

  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  PtslClient client_;
};

// The sentences the client words itself.
inline constexpr const char* kProToolsNotListening = "Pro Tools isn't listening for scripting";
inline constexpr const char* kProToolsNoAnswer = "Pro Tools didn't answer in time";
inline constexpr const char* kProToolsMayStillDoIt =
    "Pro Tools took the request but didn't answer in time; it may still carry it out.";
inline constexpr const char* kProToolsClosedConnection = "Pro Tools closed the connection";
inline constexpr const char* kProToolsAnswerTooLarge =
    "Pro Tools sent an answer too large to take (over 16 MB), so Vellora dropped it";

// The failure's text for a sentence about Pro Tools: the client's own sentences name Pro Tools
// already, anything else gets "Pro Tools: " before it.
std::string protools_failure_text(const std::exception& e);

}  // namespace vellora
