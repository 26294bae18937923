#pragma once
// Running the reference tools (sox, ffmpeg, flac, mpg123) that tests check files with.

#include <cstdio>
#include <filesystem>
#include <string>

namespace vellora::test {

// What a shell command printed on standard output (trailing newlines cut) and its exit status.
struct CommandResult {
  std::string out;
  int status = -1;
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) result.out += buffer;
  result.status = ::pclose(pipe);
  while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r'))
    result.out.pop_back();
  return result;
}

inline std::string run(const std::string& command) {
  return run_command(command).out;
}

inline bool have(const char* tool) {
  return !run(std::string("command -v ") + tool).empty();
}

inline std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace vellora::test
