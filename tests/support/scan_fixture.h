#pragma once
// A catalogue in a fresh folder, with helpers that build libraries on disk for the
// scanner's tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"
#include "support/temp_dir.h"

namespace vellora::test {

// A temporary folder and a catalogue opened in it.
class Catalogue {
 public:
  Catalogue() : dir(tmp.path()), db(open_catalogue(tmp / "index.sqlite")) {}

  TempDir tmp;
  std::filesystem::path dir;
  Connection db;

  void add_root(const std::filesystem::path& path, const std::string& kind) {
    insert_root(db, p(path), kind);
  }

  // Writes a project record with `id` into `folder`.
  static void make_project(const std::filesystem::path& folder, const std::string& id,
                           const std::string& sessions_folder = "Sessions") {
    ProjectMeta meta;
    meta.id = id;
    meta.name = folder.filename().string();
    meta.sessions_folder = sessions_folder;
    std::filesystem::create_directories(folder);
    write_project_meta(folder, meta);
  }

  std::set<std::string> session_paths() {
    std::set<std::string> out;
    auto query = db.prepare("SELECT path FROM sessions");
    while (query.step()) out.insert(query.column_text(0));
    return out;
  }

  std::set<std::string> project_paths() {
    std::set<std::string> out;
    auto query = db.prepare("SELECT path FROM projects");
    while (query.step()) out.insert(query.column_text(0));
    return out;
  }

  static std::string p(const std::filesystem::path& path) { return path_text(path); }

  static void set_mtime(const std::filesystem::path& path, int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
};

// The same as a GoogleTest fixture.
class LibraryFixture : public ::testing::Test, public Catalogue {};

}  // namespace vellora::test
