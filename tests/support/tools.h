#pragma once
// Running the reference tools (sox, ffmpeg, flac, mpg123) that tests check files with.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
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

// Whether every tool of `tools` is on PATH, as an assertion. The reference tools come with the
// test dependencies (scripts/install-deps), so a missing one fails the test that needs it
// instead of skipping it:   ASSERT_TRUE(test::installed({"sox", "ffprobe"}));
inline ::testing::AssertionResult installed(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools) {
    if (!have(tool)) missing += (missing.empty() ? "" : ", ") + std::string(tool);
  }
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "not installed: " << missing << " (scripts/install-deps installs it)";
}

inline std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace vellora::test
