#include "core/base/fsutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/base/error.h"
#include "platform/xattr.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

TEST(Xattr, TellsAMissingAttributeFromOtherFailuresAndDoesNotFollowLinks) {
  test::TempDir dir;
  if (!test::supports_user_xattrs(dir.path())) GTEST_SKIP() << "this file system takes no user. attributes";
  auto file = dir / "f";
  test::write_file(file, "x");
  EXPECT_EQ(read_xattr(file, "user.none"), std::nullopt);
  write_xattr(file, "user.xdg.tags", "a,b");
  write_xattr(file, "user.empty", "");
  EXPECT_EQ(read_xattr(file, "user.xdg.tags"), "a,b");
  EXPECT_EQ(read_xattr(file, "user.empty"), "");
  auto names = list_xattrs(file);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.empty", "user.xdg.tags"}));
  EXPECT_TRUE(remove_xattr(file, "user.empty"));
  EXPECT_FALSE(remove_xattr(file, "user.empty"));

  EXPECT_THROW(read_xattr(dir / "missing", "user.x"), std::system_error);
  EXPECT_THROW(list_xattrs(dir / "missing"), std::system_error);

  // Through a link the link itself is asked, not its target (Linux refuses user. on links).
  std::filesystem::create_symlink(file, dir / "link");
  EXPECT_EQ(read_xattr(dir / "link", "user.xdg.tags"), std::nullopt);
  EXPECT_THROW(write_xattr(dir / "link", "user.x", "1"), std::system_error);
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, ReplacesContentsKeepingModeAndExtendedAttributes) {
  test::TempDir dir;
  auto target = dir / "notes.json";
  test::write_file(target, "old contents that are longer than the new ones");
  ::chmod(target.c_str(), 0600);
  bool xattrs = test::supports_user_xattrs(dir.path());
  if (xattrs) write_xattr(target, "user.xdg.tags", "Vellora,Acme");

  write_file_atomically(target, "{}");
  EXPECT_EQ(test::read_file(target), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"notes.json"});
  if (!xattrs) GTEST_SKIP() << "this file system takes no user. attributes; mode and contents checked";
  EXPECT_EQ(read_xattr(target, "user.xdg.tags"), "Vellora,Acme");
}

TEST(AtomicWrite, NewFileAndFailuresLeaveNothingBehind) {
  test::TempDir dir;
  write_file_atomically(dir / "new.txt", "");
  EXPECT_EQ(test::read_file(dir / "new.txt"), "");
  write_file_atomically(dir / "README", "x");
  EXPECT_EQ(test::read_file(dir / "README"), "x");

  try {
    write_file_atomically(dir / "missing" / "project.json", "{}");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // The rename fails when the target is a folder that is not empty: the folder stays as it was.
  test::write_file(dir / "busy" / "inside", "keep");
  EXPECT_THROW(write_file_atomically(dir / "busy", "x"), std::system_error);
  EXPECT_EQ(test::read_file(dir / "busy" / "inside"), "keep");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"README", "busy", "new.txt"}));
}

TEST(AtomicWrite, ConcurrentWritersAlwaysLeaveOneWholeVersion) {
  test::TempDir dir;
  auto target = dir / "project.json";
  const std::string a(256 * 1024, 'a');
  const std::string b(128 * 1024, 'b');
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& bytes) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 40; ++i) {
      try {
        write_file_atomically(target, bytes);
      } catch (const std::exception&) {
        ++failures;
      }
    }
  };
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (!std::filesystem::exists(target, ec)) continue;
      auto seen = test::read_file(target);
      EXPECT_TRUE(seen == a || seen == b) << "a mixture of " << seen.size() << " bytes";
    }
  });
  go = true;
  first.join();
  second.join();
  reader.join();
  EXPECT_EQ(failures, 0);
  auto last = test::read_file(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"project.json"});
}

TEST(FileNames, Sanitize) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AC/DC: Live?", "AC-DC- Live-"},
      {" ... ", "Untitled"},
      {"", "Untitled"},
      {"Mix. ", "Mix"},
      {"name...", "name"},
      {"tab\there", "tab here"},
      {"a\x7F"
       "b",
       "a b"},
      {"x\xC2\x85y", "x y"},  // U+0085, a C1 control
      {"\"*<>|\\", "------"},
      {"con", "con_"},
      {"COM1", "COM1_"},
      {"Nul.txt", "Nul.txt_"},
      {"aux.wav", "aux.wav_"},
      {"AUX .wav", "AUX .wav_"},
      {"lpt9", "lpt9_"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {".aux", ".aux"},
      {"\u3000Überlied\u00A0", "Überlied"},
      {"Ça va ♪", "Ça va ♪"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << '"' << c.in << '"';
}

TEST(FileNames, VisibleNamesDropLeadingDots) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {".Hidden", "Hidden"}, {"...Trio", "Trio"}, {". . .x", "x"},
      {".\u3000.x", "x"},    {".", "Untitled"},   {"..", "Untitled"},
      {".aux", "aux_"},      {".. con", "con_"},  {"AC/DC: Live?", "AC-DC- Live-"},
      {"Mix.v2", "Mix.v2"},  {"  .env", "env"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_visible_name(c.in), c.out) << '"' << c.in << '"';
}

TEST(FileHelpers, FoldersBelowABaseAreMadeWithoutFollowingLinks) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  fs::path base = dir / "Base";
  fs::create_directories(base / "Real" / "Sub");
  fs::create_directories(dir / "Outside");
  fs::create_directory_symlink(dir / "Outside", base / "Link");
  fs::create_directory_symlink(dir / "Outside", base / "Real" / "Inner");
  test::write_file(base / "File", "x");
  fs::create_directory_symlink(base, dir / "Base link");

  auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  };
  const struct {
    fs::path relative;
    std::string error;
  } cases[] = {
      {"Link", (base / "Link").string() + " is a link, not a folder"},
      {"Link/Deeper", (base / "Link").string() + " is a link, not a folder"},
      {"Real/Inner/x", (base / "Real" / "Inner").string() + " is a link, not a folder"},
      {"File/x", (base / "File").string() + " isn't a folder"},
      {"../Outside", (base / "../Outside").string() + " isn't inside " + base.string()},
      {"Real/../../Outside", (base / "Real/../../Outside").string() + " isn't inside " + base.string()},
      {"/tmp", (base / "/tmp").string() + " isn't inside " + base.string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message([&] { make_folder_below(base, c.relative); }), c.error) << c.relative;
    EXPECT_EQ(message([&] { check_folder_below(base, c.relative); }), c.error) << c.relative;
  }
  EXPECT_TRUE(fs::is_empty(dir / "Outside"));

  // Missing folders are made; the check alone makes nothing; a base that is a link is taken.
  EXPECT_EQ(check_folder_below(base, "Real/New/Deeper"), base / "Real/New/Deeper");
  EXPECT_FALSE(fs::exists(base / "Real" / "New"));
  EXPECT_EQ(make_folder_below(base, "Real/./New/Deeper/"), base / "Real/New/Deeper/");
  EXPECT_TRUE(fs::is_directory(base / "Real" / "New" / "Deeper"));
  EXPECT_EQ(make_folder_below(dir / "Base link", "Real/Sub"), dir / "Base link" / "Real/Sub");
  EXPECT_EQ(make_folder_below(base, ""), base);
}

TEST(FileNames, SplitVersionSuffix) {
  struct Case {
    const char* stem;
    const char* base;
    std::optional<uint32_t> version;
  } cases[] = {
      {"Song_v3", "Song", 3},
      {"Mix - V0012", "Mix", 12},
      {"Track_v001", "Track", 1},
      {"Track__v2", "Track", 2},
      {"A _-.v9999", "A", 9999},
      {"My Song.v1", "My Song", 1},
      {"Mix.v2.final", "Mix.v2.final", std::nullopt},
      {"Song_v12345", "Song_v12345", std::nullopt},
      {"v3", "v3", std::nullopt},
      {" _v3", "_v3", std::nullopt},
      {"_v3", "_v3", std::nullopt},
      {"Album Mix", "Album Mix", std::nullopt},
      {"Track v", "Track v", std::nullopt},
      {"Trackv3", "Trackv3", std::nullopt},
      {"Track\tv3", "Track\tv3", std::nullopt},
      {"  Song  v7", "Song", 7},
      {"Song_v3 ", "Song_v3", std::nullopt},
      {"Line\nBreak_v2", "Line\nBreak_v2", std::nullopt},
      {"Take_v\u0663", "Take", std::nullopt},  // an Arabic-Indic digit cuts the base, gives no number
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_version_suffix(c.stem), (VersionSplit{c.base, c.version})) << '"' << c.stem << '"';
  }
}

TEST(FileNames, LowercaseExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  } cases[] = {
      {"/a/B.WAV", "wav"},  {"/a/.hidden", std::nullopt}, {"/a/name.", ""},         {"/a/dir.d/", "d"},
      {"/", std::nullopt},  {"x.tar.GZ", "gz"},           {"README", std::nullopt}, {"/a/b.c/.", "c"},
      {"..", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.extension) << c.path;
  EXPECT_EQ(lowercase_extension(std::filesystem::path("m\xFF.\xFFX")), "\xEF\xBF\xBDx");
}

TEST(FileHelpers, CopyTreeMergesFoldersKeepsLinksAndTimes) {
  test::TempDir dir;
  auto source = dir / "src";
  test::write_file(source / "a.txt", "new a");
  test::write_file(source / "sub" / "b.txt", "b");
  ::chmod((source / "a.txt").c_str(), 0640);
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (source / "a.txt").c_str(), old_times, 0);
  std::filesystem::create_symlink("sub/b.txt", source / "link");
  test::write_file(dir / "dst" / "a.txt", "old a");
  test::write_file(dir / "dst" / "other", "stays");

  copy_tree(source, dir / "dst");
  EXPECT_EQ(test::read_file(dir / "dst" / "a.txt"), "new a");
  EXPECT_EQ(test::read_file(dir / "dst" / "other"), "stays");
  EXPECT_EQ(test::read_file(dir / "dst" / "sub" / "b.txt"), "b");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "dst" / "link"), "sub/b.txt");
  EXPECT_EQ(file_modified_secs(dir / "dst" / "a.txt"), 1000000000u);
  struct stat info {};
  ::stat((dir / "dst" / "a.txt").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  copy_tree(source / "sub" / "b.txt", dir / "single.txt");
  EXPECT_EQ(test::read_file(dir / "single.txt"), "b");

  try {
    copy_tree(source / "link", dir / "dst" / "link");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "copying the link " + (source / "link").string());
  }
  try {
    copy_tree(dir / "nothing", dir / "x");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading " + (dir / "nothing").string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

TEST(FileHelpers, ModifiedSecondsAndHomeFolders) {
  test::TempDir dir;
  EXPECT_EQ(file_modified_secs(dir / "missing"), 0u);
  test::write_file(dir / "f", "x");
  struct timespec times[2] = {{5, 0}, {1234567890, 999999999}};
  ::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0);
  EXPECT_EQ(file_modified_secs(dir / "f"), 1234567890u);
  struct timespec before_epoch[2] = {{5, 0}, {-100, 0}};
  ::utimensat(AT_FDCWD, (dir / "f").c_str(), before_epoch, 0);
  EXPECT_EQ(file_modified_secs(dir / "f"), 0u);

  auto home = home_dir();
  ASSERT_TRUE(home.home.has_value());
  EXPECT_EQ(*home.home, std::filesystem::path(getenv("HOME")));
}

}  // namespace
}  // namespace vellora
