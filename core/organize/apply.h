#pragma once
// Applying organise decisions: what each action makes, moves, copies or records, one decision
// at a time inside one journal batch, and the run that takes a failed decision's changes back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/journal/batch.h"
#include "core/organize/apply_context.h"
#include "core/organize/candidate.h"
#include "core/organize/decision.h"

namespace vellora {

// What one decision did: its message and the project folder it set up, if any.
struct ActionResult {
  std::string message;
  std::optional<std::filesystem::path> project;
};

// The context's library folder; Error "Choose a library folder first" when there is none.
std::filesystem::path library_folder(const OrganizeApplyContext& context);

// Carries out one decision for its candidate, recording every file change in the batch, which
// it never commits. Throws Error at the first failing step; what it recorded before stays in
// the batch for the caller to take back.
ActionResult organize_apply_action(const OrganizeApplyContext& context, JournalBatch& batch,
                                   const OrganizeCandidate& candidate, const Decision& decision);

// The outcome of one decision of a run.
struct ApplyOutcome {
  std::string id;
  bool ok = false;
  std::string message;
  std::optional<std::string> project_path;
};

// What a run did.
struct ApplyRunResult {
  std::optional<std::string> batch_id;  // none when nothing was recorded
  std::vector<ApplyOutcome> outcomes;   // one per decision, in order
  uint32_t projects_created = 0;
  uint32_t files_moved = 0;
  uint32_t files_copied = 0;
};

// The journal label of a run of `decisions` decisions: "Organize 1 item", "Organize 3 items".
std::string organize_batch_label(size_t decisions);

// Applies the decisions in order in one batch labelled by `organize_batch_label` in
// `journal_folder`, each to the candidate of its id; a failed decision's own changes are
// taken back at once, so the batch keeps only what succeeded. Commits the batch on the
// context's connection; the commit's error is thrown.
ApplyRunResult organize_apply_run(const OrganizeApplyContext& context,
                                  const std::filesystem::path& journal_folder,
                                  const std::vector<OrganizeCandidate>& candidates,
                                  const std::vector<Decision>& decisions);

}  // namespace vellora
