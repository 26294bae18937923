/*
 * Checks that a target file shows either its old content or the complete new one. Data goes to a
 * neighbouring .partial file, which can be patched and read back, and commit() puts it in the
 * target's place; write_atomically() does the whole sequence in one call.
 */
#include "core/audio/output_file.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

TEST(OutputFile, AtomicWritesCreateFoldersAndReplaceWholeFiles) {
  test::TempDir dir;
  fs::path target = dir / "new" / "deeper" / "01 Song.wav";
  write_atomically(target, "first");
  EXPECT_EQ(test::read_file(target), "first");
  write_atomically(target, "second, longer");
  EXPECT_EQ(test::read_file(target), "second, longer");
  EXPECT_FALSE(fs::exists(dir / "new" / "deeper" / "01 Song.partial"));
  // The suffix replaces an extension and is appended where there is none.
  EXPECT_EQ(OutputFile::partial_path("/a/Mix"), fs::path("/a/Mix.partial"));
}

TEST(OutputFile, ATemporaryFileThatCannotBeMadeLeavesTheTargetAlone) {
  test::TempDir dir;
  fs::path target = dir / "Mix.wav";
  test::write_file(target, "old");
  // A folder where the temporary file would go can't be opened for writing, even by root.
  fs::create_directory(dir / "Mix.partial");
  try {
    write_atomically(target, "new");
    FAIL() << "wrote through a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "writing " + target.string());
    // The chain holds the message about the target and one underlying cause.
    EXPECT_EQ(e.chain().size(), 2u);
  }
  EXPECT_EQ(test::read_file(target), "old");
}

TEST(OutputFile, FilesArePatchableAndAppearOnlyWhole) {
  test::TempDir dir;
  fs::path target = dir / "sub" / "Mix.mp3";
  test::write_file(target, "a much longer old file");
  OutputFile file(target);
  file.write("abcdef");
  file.write_at(1, "XY", 2);
  char head[3] = {};
  file.read_at(0, head, 3);
  EXPECT_EQ(std::string(head, 3), "aXY");
  // Until commit() the target keeps its old content, though the new bytes can already be read
  // through the OutputFile.
  EXPECT_EQ(test::read_file(target), "a much longer old file");
  file.commit();
  EXPECT_EQ(test::read_file(target), "aXYdef");
  EXPECT_FALSE(fs::exists(dir / "sub" / "Mix.partial"));
}

}  // namespace
}  // namespace vellora
