#pragma once
// A fresh folder under the build tree for one test, removed when the test ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace vellora::test {

// A uniquely named folder under the build tree's test area, or under `under`.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& under);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of `path`.
std::string read_file(const std::filesystem::path& path);

// True when the file system under `folder` accepts "user." extended attributes.
bool supports_user_xattrs(const std::filesystem::path& folder);

}  // namespace vellora::test
