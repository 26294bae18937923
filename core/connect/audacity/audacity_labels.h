#pragma once
// Audacity's list of labels as "GetInfo: Type=Labels Format=JSON" writes it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::audacity {

// One label as Audacity lists it.
struct AudacityLabel {
  double start = 0;
  std::string text;
};

// The labels, track by track, read the way Audacity 3.2 writes them: the shape of JSON
// (`[ [ track, [ [ start, end, "text" ], … ] ], … ]`), but a text has only its double quotes
// escaped, as \", and its backslashes left as they are. None when the output can't be read as
// that list, or can be read as more than one.
std::optional<std::vector<AudacityLabel>> audacity_labels_as_written(std::string_view output);

}  // namespace vellora::audacity
