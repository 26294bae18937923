#pragma once
// What the journal's tests share: a catalogue and a batch folder in a fresh folder, the desktop
// Trash of the test HOME, and a tree's contents as one comparable map.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/journal/content_hash.h"
#include "support/temp_dir.h"

namespace vellora::test {

// Every entry under `root` by its path relative to it: "dir" for a folder, "link:<target>" for a
// symbolic link, the content hash text for a file.
inline std::map<std::string, std::string> tree_contents(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = content_hash_text(content_hash_of_file(it->path()));
    }
  }
  return out;
}

// The user's Trash as GIO finds it for the test HOME.
inline std::filesystem::path home_trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base = data && *data
                                   ? std::filesystem::path(data)
                                   : std::filesystem::path(std::getenv("HOME")) / ".local" / "share";
  return base / "Trash";
}

// A fresh folder on another file system than the test tree, whose Trash GIO refuses (tmpfs at
// /dev/shm), removed with everything in it; `path` is empty where there is none.
struct OtherVolume {
  std::filesystem::path path;
  OtherVolume() {
    std::string name = "vellora-test-";
    for (auto b : random_bytes(6)) name += "0123456789abcdef"[b & 15];
    path = std::filesystem::path("/dev/shm") / name;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) path.clear();
  }
  ~OtherVolume() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;
};

// A fresh folder with a catalogue and the batch folder the application uses.
struct JournalFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path backups = data / "journal-backups";
  std::filesystem::path tree = dir / "tree";
  Connection db = open_catalogue(dir / "index.sqlite");

  JournalFixture() { std::filesystem::create_directories(tree); }
};

}  // namespace vellora::test
