#include "crash/workload.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "core/base/fsutil.h"
#include "core/journal/file_ops.h"
#include "core/journal/group.h"

namespace vellora::crash {

namespace fs = std::filesystem;

namespace {

std::string random_content(std::mt19937_64& rng, size_t size) {
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng() & 0xff);
  return bytes;
}

size_t random_size(std::mt19937_64& rng) {
  // Mostly small session-like files, a few larger ones so copies and writes take a while.
  return rng() % 10 == 0 ? 64 * 1024 + rng() % (192 * 1024) : rng() % (24 * 1024);
}

bool under(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

Workload make_workload(uint64_t seed) {
  std::mt19937_64 rng(seed);
  Workload w;
  for (int d = 0; d < 8; ++d) {
    fs::path top = "d" + std::to_string(d);
    w.folders.push_back(top);
    w.files.emplace_back(top / "notes.txt", random_content(rng, random_size(rng)));
    for (int s = 0; s < 3; ++s) {
      fs::path sub = top / ("s" + std::to_string(s));
      w.folders.push_back(sub);
      for (int f = 0; f < 8; ++f) {
        std::string name = "f" + std::to_string(f) + (f % 2 == 0 ? ".rpp" : ".wav");
        w.files.emplace_back(sub / name, random_content(rng, random_size(rng)));
      }
    }
  }
  // Two whole folders move; nothing inside them is touched otherwise.
  std::vector<fs::path> moved_folders = {"d0/s0", "d1"};
  w.steps.push_back({Step::Kind::move, "d0/s0", "moved/d0s0", {}});
  w.steps.push_back({Step::Kind::move, "d1", "moved/d1", {}});

  std::vector<size_t> order;
  for (size_t i = 0; i < w.files.size(); ++i) {
    bool inside = false;
    for (const auto& folder : moved_folders) inside = inside || under(w.files[i].first, folder);
    if (!inside) order.push_back(i);
  }
  std::shuffle(order.begin(), order.end(), rng);
  size_t n = 0;
  for (size_t i : order) {
    const fs::path& file = w.files[i].first;
    unsigned pick = static_cast<unsigned>(rng() % 100);
    fs::path slot = std::to_string(n++);
    if (pick < 40) {
      w.steps.push_back({Step::Kind::move, file, fs::path("moved/f") / slot / file.filename(), {}});
    } else if (pick < 60) {
      w.steps.push_back({Step::Kind::copy, file, fs::path("copies") / slot / file.filename(), {}});
    } else if (pick < 85) {
      w.steps.push_back({Step::Kind::replace, file, {}, random_content(rng, random_size(rng))});
    }
  }
  for (int t = 0; t < 10; ++t) {
    w.steps.push_back({Step::Kind::tree, {}, fs::path("Projects") / ("P" + std::to_string(t)), {}});
  }
  std::shuffle(w.steps.begin(), w.steps.end(), rng);
  return w;
}

void write_tree(const fs::path& root, const Workload& workload) {
  for (const auto& folder : workload.folders) fs::create_directories(root / folder);
  for (const auto& [path, content] : workload.files) {
    std::ofstream out(root / path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

void run_steps(JournalBatch& batch, const fs::path& root, const Workload& workload) {
  // Runs of moves and replaces go through the journal as groups, recorded with one flush.
  JournalGroup group;
  auto run_group = [&] {
    for (auto& error : group.run(batch)) {
      if (error) throw *error;
    }
  };
  for (const auto& step : workload.steps) {
    if (step.kind == Step::Kind::move) {
      group.move(root / step.from, root / step.to);
      continue;
    }
    if (step.kind == Step::Kind::replace) {
      group.replace_file(root / step.from, step.content);
      continue;
    }
    run_group();
    switch (step.kind) {
      case Step::Kind::move:
      case Step::Kind::replace:
        break;
      case Step::Kind::copy:
        journal_copy(batch, root / step.from, root / step.to);
        break;
      case Step::Kind::tree: {
        fs::path project = root / step.to;
        journal_create_folder(batch, project.parent_path());
        journal_create_tree(batch, project);
        fs::create_directories(project / "Sessions");
        fs::create_directories(project / "Media" / "Audio");
        fs::create_directories(project / ".vellora");
        write_file_atomically(project / ".vellora" / "project.json",
                              "{\"name\":\"" + step.to.filename().string() + "\"}\n");
        journal_record_created(batch, project / ".vellora" / "project.json");
        break;
      }
    }
  }
  run_group();
}

}  // namespace vellora::crash
