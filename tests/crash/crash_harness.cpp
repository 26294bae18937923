// Crash proof of the journal. Each trial writes a generated tree, runs the journaled workload in
// a child process, kills it with SIGKILL at a random instant, runs start-up recovery and checks:
// every original file is at its old or its new place with its bytes (or, when replaced, with
// its old or its new content, never a mixture), no other file is torn, no temporary copy is
// left, a change that touched the tree is listed in the journal, and undoing it brings the tree
// back exactly (by content hash).
// Every other trial also kills an undo half-way before undoing again.
//
//   vellora_crash_harness [--trials N] [--jobs N] [--seed S] [--keep]
//
// Prints one line per failure and a summary; exits non-zero when any trial failed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/journal_table.h"
#include "core/journal/content_hash.h"
#include "core/journal/journal_list.h"
#include "core/journal/recovery.h"
#include "crash/workload.h"

namespace vellora::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

fs::path worker_path() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "vellora_crash_worker";
}

// Starts the worker with HOME set to `home` (so whatever it trashes goes to a Trash of the
// trial's own) and its standard error appended to `log`.
pid_t spawn(const std::vector<std::string>& args, const fs::path& home, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=")) env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw Error("cannot start " + args[0]);
  return pid;
}

// Runs the worker; kills it after `delay` unless it ended first. True when it was killed.
bool run_and_kill(const std::vector<std::string>& args, const fs::path& home, const fs::path& log,
                  std::chrono::microseconds delay) {
  pid_t pid = spawn(args, home, log);
  auto deadline = Clock::now() + delay;
  int status = 0;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

std::string hash_of(std::string_view bytes) {
  return content_hash_text(content_hash(bytes));
}

std::optional<std::string> file_hash(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  try {
    return content_hash_text(content_hash_of_file(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool under(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

struct Tally {
  std::atomic<int> trials{0}, failures{0}, lost{0}, torn{0}, interrupted{0}, undone{0};
  std::mutex print;
  void fail(int trial, const std::string& why) {
    failures++;
    std::lock_guard lock(print);
    std::printf("trial %d: %s\n", trial, why.c_str());
    std::fflush(stdout);
  }
};

// What a crash may have left of the workload's files; counts lost and torn files.
int check_files(const fs::path& tree, const Workload& w, int trial, Tally& tally) {
  int problems = 0;
  std::map<fs::path, const Step*> step_of;
  for (const auto& step : w.steps) {
    if (step.kind != Step::Kind::tree) step_of[step.from] = &step;
  }
  std::set<fs::path> accounted;
  for (const auto& [rel, content] : w.files) {
    std::string h = hash_of(content);
    fs::path old_place = tree / rel;
    std::optional<fs::path> new_place;
    std::optional<std::string> new_hash;
    const Step* step = nullptr;
    if (auto it = step_of.find(rel); it != step_of.end()) step = it->second;
    for (const auto& s : w.steps) {
      if (s.kind == Step::Kind::move && s.from != rel && under(rel, s.from)) {
        new_place = tree / s.to / rel.lexically_relative(s.from);
      }
    }
    if (step && step->kind == Step::Kind::move) new_place = tree / step->to;
    if (step && step->kind == Step::Kind::replace) new_hash = hash_of(step->content);
    auto at_old = file_hash(old_place);
    accounted.insert(old_place);
    if (new_place) {
      accounted.insert(*new_place);
      auto at_new = file_hash(*new_place);
      if (!at_old && !at_new) {
        tally.lost++;
        ++problems;
        tally.fail(trial, "lost " + rel.string());
      } else if ((at_old && at_new) || (at_old && *at_old != h) || (at_new && *at_new != h)) {
        tally.torn++;
        ++problems;
        tally.fail(trial, "torn or doubled " + rel.string());
      }
      continue;
    }
    if (!at_old) {
      tally.lost++;
      ++problems;
      tally.fail(trial, "lost " + rel.string());
    } else if (*at_old != h && (!new_hash || *at_old != *new_hash)) {
      tally.torn++;
      ++problems;
      tally.fail(trial, "torn " + rel.string());
    }
    if (step && step->kind == Step::Kind::copy) {
      fs::path copy = tree / step->to;
      accounted.insert(copy);
      auto at_copy = file_hash(copy);
      if (at_copy && *at_copy != h) {
        tally.torn++;
        ++problems;
        tally.fail(trial, "torn copy " + step->to.string());
      }
    }
  }
  // Nothing else may hold a partial file under its final name, and start-up recovery has cleared
  // the temporary copies the journal names.
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".vellora-partial")) {
      ++problems;
      tally.fail(trial, "temporary copy left " + it->path().lexically_relative(tree).string());
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || accounted.count(it->path())) continue;
    if (under(it->path(), tree / "Projects")) continue;
    tally.torn++;
    ++problems;
    tally.fail(trial, "unexpected file " + it->path().lexically_relative(tree).string());
  }
  return problems;
}

// The last line the workers wrote, which names why an undo failed.
std::string last_line(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

struct Options {
  int trials = 1000;
  int jobs = 4;
  uint64_t seed = 0;
  bool keep = false;
};

void run_trial(int trial, const fs::path& base, const Options& options, std::chrono::microseconds duration,
               Tally& tally) {
  std::mt19937_64 rng(options.seed * 1000003 + static_cast<uint64_t>(trial));
  uint64_t workload_seed = rng();
  fs::path dir = base / ("trial-" + std::to_string(trial));
  fs::path tree = dir / "tree";
  fs::path data = dir / "data";
  fs::path home = dir / "home";
  fs::path log = dir / "worker.log";
  fs::create_directories(data);
  fs::create_directories(home);
  Workload w = make_workload(workload_seed);
  write_tree(tree, w);
  auto original = [&] {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
      out[it->path().lexically_relative(tree).string()] = it->is_directory() ? "dir" : *file_hash(it->path());
    }
    return out;
  };
  auto before = original();
  tally.trials++;
  try {
    auto delay = std::chrono::microseconds(rng() % static_cast<uint64_t>(duration.count() + 1));
    run_and_kill({worker_path().string(), "run", data.string(), tree.string(), std::to_string(workload_seed)},
                 home, log, delay);
    Connection db = open_catalogue(data / "index.sqlite");
    recover_interrupted_batches(data, db);
    if (check_files(tree, w, trial, tally) > 0) return;
    auto entries = list_journal(db);
    bool changed = original() != before;
    if (entries.empty()) {
      if (changed) tally.fail(trial, "the tree changed but no change is listed");
      return;
    }
    const std::string id = entries.front().id;
    if (entries.front().label.ends_with(" (interrupted)")) tally.interrupted++;
    if (trial % 2 == 1) {
      auto undo_delay = std::chrono::microseconds(rng() % static_cast<uint64_t>(duration.count() / 2 + 1));
      run_and_kill({worker_path().string(), "undo", data.string(), id}, home, log, undo_delay);
    }
    // The undo that must succeed, in a worker too so its Trash is the trial's own.
    run_and_kill({worker_path().string(), "undo", data.string(), id}, home, log, std::chrono::minutes(5));
    auto entry = get_journal_entry(db, id);
    if (!entry || !entry->undone) {
      tally.fail(trial, "undo failed: " + last_line(log));
      return;
    }
    tally.undone++;
    auto after = original();
    if (after != before) {
      std::string diff;
      for (const auto& [k, v] : after) {
        if (!before.count(k))
          diff += " +" + k;
        else if (before.at(k) != v)
          diff += " ~" + k;
      }
      for (const auto& [k, v] : before) {
        if (!after.count(k)) diff += " -" + k;
      }
      tally.fail(trial, "undo did not restore the tree:" + diff.substr(0, 400));
      return;
    }
  } catch (const std::exception& e) {
    tally.fail(trial, "harness error: " + error_text(e));
    return;
  }
  if (!options.keep) fs::remove_all(dir);
}

}  // namespace
}  // namespace vellora::crash

int main(int argc, char** argv) {
  using namespace vellora;
  using namespace vellora::crash;
  namespace fs = std::filesystem;
  Options options;
  options.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  for (int i = 1; i + 1 < argc || (i < argc && std::string(argv[i]) == "--keep"); ++i) {
    std::string arg = argv[i];
    if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--trials") {
      options.trials = std::atoi(argv[++i]);
    } else if (arg == "--jobs") {
      options.jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seed") {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    }
  }
  // Every trial works in a folder of its own, and its workers trash into a HOME of its own; the
  // log lines of recovery go to a file, not between the results.
  const char* root = std::getenv("VELLORA_CRASH_DIR");
  fs::path base = fs::absolute(root && *root ? root : "crash-trials");
  fs::remove_all(base);
  fs::create_directories(base);
  int log = ::open((base / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) ::dup2(log, 2);

  // One uninterrupted run measures how long the workload takes here.
  auto start = Clock::now();
  {
    fs::path dir = base / "calibration";
    fs::create_directories(dir / "data");
    Workload w = make_workload(1);
    write_tree(dir / "tree", w);
    run_and_kill({worker_path().string(), "run", (dir / "data").string(), (dir / "tree").string(), "1"}, dir,
                 base / "log.txt", std::chrono::minutes(5));
    fs::remove_all(dir);
  }
  auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::printf("journal crash harness: seed %llu, workload %.0f ms, %d trials, %d at a time\n",
              static_cast<unsigned long long>(options.seed), duration.count() / 1000.0, options.trials,
              options.jobs);
  std::fflush(stdout);

  Tally tally;
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int j = 0; j < options.jobs; ++j) {
    pool.emplace_back([&] {
      for (int t = next++; t < options.trials; t = next++) {
        run_trial(t, base, options, duration, tally);
        if (int done = tally.trials.load(); done % 100 == 0) {
          std::lock_guard lock(tally.print);
          std::printf("after about %d trials: failures %d, files lost %d, files torn %d\n", done,
                      tally.failures.load(), tally.lost.load(), tally.torn.load());
          std::fflush(stdout);
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  std::printf(
      "trials %d, failures %d, files lost %d, files torn %d, interrupted batches %d, batches undone %d\n",
      tally.trials.load(), tally.failures.load(), tally.lost.load(), tally.torn.load(),
      tally.interrupted.load(), tally.undone.load());
  if (!options.keep && tally.failures == 0) fs::remove_all(base);
  return tally.failures == 0 ? 0 : 1;
}
