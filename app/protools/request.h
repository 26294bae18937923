#pragma once
// The request message of one scripting call, as it goes on the wire.

#include <cstdint>
#include <string>

#include "core/connect/protools_protocol.h"
#include "ptsl.pb.h"

namespace vellora {

// `command` with the client's `session_id` and `body` (null for none): the header carries
// the protocol version and leaves the task id and the versioned header empty.
::ptsl::Request ptsl_request(int32_t command, const std::string& session_id, const protools::Body& body);

}  // namespace vellora
