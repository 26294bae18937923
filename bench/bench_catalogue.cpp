// Catalogue access costs: a pooled connection against opening one per job, and a settings read
// through the wrapper against the same statement through SQLite's own calls.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/base/fsutil.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds_for(int rounds, F&& body) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body(i);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace vellora;
  auto folder = std::filesystem::temp_directory_path() / ("vellora-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto path = folder / "index.sqlite";

  {
    const int rounds = 300;
    ConnectionPool pool;
    double opening = seconds_for(rounds, [&](int) { auto db = open_catalogue(path); });
    double pooled = seconds_for(rounds, [&](int) { PooledConnection db(pool, path); });
    std::printf("job connection: open %.1f us, pooled %.2f us, pooled/open %.4f\n", opening / rounds * 1e6,
                pooled / rounds * 1e6, pooled / opening);
  }
  {
    auto db = open_catalogue(path);
    for (int i = 0; i < 200; ++i) store_setting(db, "key." + std::to_string(i), "value " + std::to_string(i));
    const int rounds = 200000;
    double wrapped = seconds_for(rounds, [&](int i) { (void)get_setting(db, i % 2 ? "key.7" : "absent"); });
    double bare = seconds_for(rounds, [&](int i) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db.handle(), "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr);
      sqlite3_bind_text(stmt, 1, i % 2 ? "key.7" : "absent", -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string value(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
      sqlite3_finalize(stmt);
    });
    std::printf("get_setting: %.2f us, bare SQL %.2f us, ratio %.2f\n", wrapped / rounds * 1e6,
                bare / rounds * 1e6, wrapped / bare);
  }
  {
    const int rounds = 500;
    std::string bytes(64 * 1024, 'x');
    double atomic = seconds_for(rounds, [&](int) { write_file_atomically(folder / "project.json", bytes); });
    double plain = seconds_for(rounds, [&](int) {
      FILE* f = std::fopen((folder / "plain.json").c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fflush(f);
      ::fsync(fileno(f));
      std::fclose(f);
    });
    std::printf("atomic write of 64 KiB: %.1f us, plain write with fsync %.1f us, ratio %.2f\n",
                atomic / rounds * 1e6, plain / rounds * 1e6, atomic / plain);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
