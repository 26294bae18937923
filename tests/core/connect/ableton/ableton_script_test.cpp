// The bridge folder written into the Live script: whatever bytes its path holds, python3 reads
// the same path back from the installed text.
#include "core/connect/ableton/ableton_script.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/ableton_live_stub.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Splices each sample path into a small Python program through python_string_body, runs it with a
// real python3 and compares the bytes it prints with the original path. The samples cover quotes,
// backslashes, control characters, multi-byte UTF-8 and bytes that aren't valid UTF-8.
TEST(AbletonScript, BridgeFolderReadsBackInPythonByteForByte) {
  ASSERT_TRUE(test::installed({"python3"}));
  test::TempDir dir;
  const std::string paths[] = {
      "/Users/me/Library/Application Support/app.vellora.desktop/bridge/ableton",
      "/tmp/a \"quoted\" folder\\with\\backslashes\\n",
      "/tmp/line\nfeed\ttab\r",
      "/tmp/caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xb5",
      "/tmp/latin1 caf\xe9 \xff\xfe",
  };
  for (const auto& path : paths) {
    // os.fsencode turns Python's string back into file system bytes, and sys.stdout.buffer skips
    // text encoding, so the output can match the path byte for byte.
    std::string program =
        "import os, sys\nsys.stdout.buffer.write(os.fsencode(\"" + python_string_body(path) + "\"))\n";
    fs::path file = dir / "read_back.py";
    test::write_file(file, program);
    std::string command = std::string(test::kPython3) + " -B '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << path;
    EXPECT_EQ(out, path);
  }
}

}  // namespace
}  // namespace vellora
