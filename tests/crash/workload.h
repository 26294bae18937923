#pragma once
// The journaled workload of the crash harness: a generated tree and a batch of moves (of files
// and whole folders), copies, replaces and created project trees over it, the same for a seed
// in the worker that runs it and in the harness that checks what a crash left.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/journal/batch.h"

namespace vellora::crash {

// One step of the workload; paths are relative to the tree.
struct Step {
  enum class Kind { move, copy, replace, tree };
  Kind kind;
  std::filesystem::path from;  // move, copy, replace: the item; tree: unused
  std::filesystem::path to;    // move, copy: the target; tree: the project folder
  std::string content;         // replace: the new content
};

// The tree before the run and the steps of the run.
struct Workload {
  std::vector<std::filesystem::path> folders;
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  std::vector<Step> steps;
};

// The workload of a seed: about 200 files in 32 folders and about 150 steps.
Workload make_workload(uint64_t seed);

// Writes the tree of the workload under `root`.
void write_tree(const std::filesystem::path& root, const Workload& workload);

// Runs every step through the journal into `batch`.
void run_steps(JournalBatch& batch, const std::filesystem::path& root, const Workload& workload);

}  // namespace vellora::crash
