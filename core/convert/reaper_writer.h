#pragma once
// The conversion model written as REAPER project text (.rpp).

#include <cstdint>
#include <string>

#include "core/convert/model.h"

namespace vellora {

// The whole project text. `now` (Unix seconds) goes on the first line. Fails when a
// media path holds a line break, which would end its line early in the written file.
std::string write_reaper_project(const ConvertedProject& project, int64_t now);

// The shortest decimal text that reads back as `value`, never with an exponent and
// without a point when the value is whole.
std::string format_rpp_number(double value);

}  // namespace vellora
