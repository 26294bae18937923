#pragma once
// A folder of the fuzzing run's own for readers that work on real files, made on first use and
// removed with all it holds when the run ends: libFuzzer ends a run with exit(), which destroys
// function-local statics. A run that crashes leaves it, beside the input that crashed it.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vellora::fuzz {

class ScratchFolder {
 public:
  // `<base>/<prefix><pid>`.
  ScratchFolder(const std::filesystem::path& base, const std::string& prefix)
      : path_(base / (prefix + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vellora::fuzz
