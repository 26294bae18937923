#pragma once
// The request message of one scripting call, as it goes on the wire. Built in the Pro Tools
// object (see wire.h), which alone links protobuf.

#include <cstdint>
#include <string>

#include "core/connect/protools/protools_protocol.h"
#include "ptsl.pb.h"

namespace vellora {

// `command` with the client's `session_id` and the body's JSON text: the header carries the
// protocol version and leaves the task id and the versioned header empty.
::ptsl::Request ptsl_request_with_text(int32_t command, const std::string& session_id,
                                       const std::string& body_json);

// The same with the body (null for none) as the client writes it.
inline ::ptsl::Request ptsl_request(int32_t command, const std::string& session_id,
                                    const protools::Body& body) {
  return ptsl_request_with_text(command, session_id, protools::body_text(body));
}

}  // namespace vellora
