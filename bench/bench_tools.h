#pragma once
// Running the reference tools the delivery benchmarks compare against.

#include <cstdio>
#include <filesystem>
#include <string>

namespace vellora::bench {

// What `command` printed on standard output; a failure is reported on standard error.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) std::fprintf(stderr, "bench: failed: %s\n", command.c_str());
  return out;
}

// A path quoted for the shell (the benchmarks' paths hold no single quote).
inline std::string q(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// The value after `"key" : "` in ffmpeg's loudnorm report.
inline std::string loudnorm_value(const std::string& report, const std::string& key) {
  std::size_t at = report.find("\"" + key + "\"");
  if (at == std::string::npos) return "0";
  at = report.find('"', report.find(':', at) + 1) + 1;
  return report.substr(at, report.find('"', at) - at);
}

}  // namespace vellora::bench
