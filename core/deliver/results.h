#pragma once
// What a delivery run made: one record per written file, with its measurements and checks, in
// the JSON form the catalogue stores, the sheets print and the front end reads.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/loudness.h"

namespace vellora {

// Loudness figures rounded to 0.1; none where the measurement has no finite value.
struct Measured {
  std::optional<double> integrated;   // LUFS
  double range = 0;                   // LU
  std::optional<double> true_peak;    // dBTP
  std::optional<double> sample_peak;  // dBFS
  bool operator==(const Measured&) const = default;
};

// One check of a delivered file.
struct Check {
  std::string label;
  bool ok = false;
  std::string detail;
  bool operator==(const Check&) const = default;
};

// One file a delivery run wrote.
struct FileResult {
  std::string name;
  std::string path;
  std::string item;
  std::string title;
  std::string source;
  std::string format;  // "WAV", "AIFF", "FLAC" or "MP3"
  uint32_t sample_rate = 0;
  std::optional<uint32_t> bits;
  std::optional<uint32_t> kbps;
  uint64_t channels = 0;
  double seconds = 0;
  Measured before;
  Measured after;
  double gain_db = 0;
  std::vector<Check> checks;
  bool ok = true;
  bool operator==(const FileResult&) const = default;
};

// Half away from zero to `step` (0.1, 0.01); a value that isn't finite is kept as it is.
double round_to(double value, double step);
// A measurement rounded for the record. A range that isn't finite is stored as 0, so a stored
// record always reads back.
Measured measured(const Loudness& loudness);

nlohmann::ordered_json to_json(const FileResult& file);
nlohmann::ordered_json to_json(const std::vector<FileResult>& files);

// Reads a stored list strictly (every key required but `bits`, `kbps` and the three optional
// figures; no null where a value is required); none when anything is wrong.
std::optional<std::vector<FileResult>> read_file_results(const nlohmann::json& value);

}  // namespace vellora
