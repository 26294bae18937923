#pragma once
// The wire end of the Pro Tools scripting client: a gRPC channel and its one call. gRPC,
// protobuf and abseil are dozens of shared libraries that would otherwise be loaded, and their
// symbols bound, at every start of the program; so the wire lives in a shared object of its own,
// "libvellora-protools.so", loaded the first time the client connects. Everything else of the
// client (registration, tasks, the wording of failures) stays in the program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellora {

// The object's file name, and its entry point: a function that returns its `PtslWire`.
inline constexpr const char* kPtslWireFile = "libvellora-protools.so";
inline constexpr const char* kPtslWireEntry = "vellora_ptsl_wire";
// Raised whenever `PtslWire` changes, so a program never drives an object of another build.
inline constexpr int kPtslWireVersion = 1;

// How an attempt to connect ended.
enum class PtslConnectOutcome { ready, refused, no_answer };

// How a call ended.
enum class PtslCallOutcome {
  answered,
  // The channel was shut down and takes no more calls.
  shut_down,
  // The request would not fit a message.
  too_large,
  // gRPC's status was not OK: `status_code` and `status_message` say what it was.
  failed,
};

struct PtslCallResult {
  PtslCallOutcome outcome = PtslCallOutcome::failed;
  int status_code = 0;
  std::string status_message;
  // The answer, when answered.
  bool has_header = false;
  std::string task_id;
  int32_t status = 0;
  std::string body_json;
  std::string error_json;
};

// The object's functions. None of them throws.
struct PtslWire {
  int version;
  // Opens a channel to the gRPC `target` and waits up to `timeout` for it to be ready. On
  // `ready`, `*channel` is the open channel, to be closed with `close`.
  PtslConnectOutcome (*connect)(const std::string& target, std::chrono::milliseconds timeout,
                                int max_answer_bytes, void** channel);
  // One call of `command` with the registration id and the body's JSON text.
  PtslCallResult (*call)(void* channel, int32_t command, const std::string& session_id,
                         const std::string& body_json, std::chrono::milliseconds timeout);
  void (*close)(void* channel);
};

// The object's functions, loaded on first use: from the program itself when it was linked with
// the object, otherwise from beside the program or from ../libexec (where an installed copy
// sits beside the desktop program). Throws an Error that says Pro Tools scripting isn't
// available, with the reason, when it can't be loaded; a later call tries again.
const PtslWire& ptsl_wire();

// The object's functions from the first of `folders` that holds a loadable copy; throws as
// `ptsl_wire` does when none does.
const PtslWire& load_ptsl_wire(const std::vector<std::filesystem::path>& folders);

// The sentence of that failure.
inline constexpr const char* kProToolsScriptingMissing =
    "Pro Tools scripting isn't available in this installation";

}  // namespace vellora
