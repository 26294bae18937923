/*
 * Makes and removes randomly named test folders, and reads and writes whole files as raw bytes,
 * throwing when one can't be opened.
 */
#include "support/temp_dir.h"

#include <sys/xattr.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/random.h"

namespace vellora::test {

TempDir::TempDir() : TempDir(VELLORA_TEST_ROOT) {}

TempDir::TempDir(const std::filesystem::path& root) {
  auto bytes = random_bytes(6);
  std::string name = "t-";
  // The low four bits of each byte pick one hex digit: 0xA7 gives '7'.
  for (auto b : bytes) name += "0123456789abcdef"[b & 15];
  path_ = root / name;
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // Passing an error code keeps a failed removal from throwing out of the destructor, which would
  // end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // An empty file sets failbit on `out` here, but str() still returns an empty string.
  out << in.rdbuf();
  return out.str();
}

bool supports_user_xattrs(const std::filesystem::path& folder) {
  auto probe = folder / ".xattr-probe";
  write_file(probe, "x");
  // Support depends on the file system, so it is tried on a real file.
  bool ok = ::lsetxattr(probe.c_str(), "user.vellora.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  return ok;
}

}  // namespace vellora::test
