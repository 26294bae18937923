/*
 * Turns the user's decisions about found sessions and folders into file changes, working through
 * them one after another in a single journal batch. The run notes the batch's position before a
 * decision, dispatches to the function for its action, and either counts the operations recorded
 * since that position or undoes them and cuts them off the batch. The functions that set up a
 * library project share one order: find the library, prepare the project folder, bring the content
 * in, correct media paths where needed, and write the project record last. Hiding an item is the
 * exception, as it goes straight to the database and not through the batch.
 */
#include "core/organize/apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/roots_table.h"
#include "core/daw/daw.h"
#include "core/journal/file_ops.h"
#include "core/journal/group.h"
#include "core/journal/undo.h"
#include "core/media/gather.h"
#include "core/media/rpp_paths.h"
#include "core/organize/movability.h"
#include "core/organize/project_folder.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symlink counts as present even when its target is gone. A false result also
// covers a path that can't be looked at, such as one below a folder without search permission.
bool anything_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A key that names no known DAW still gives a usable subject for the error messages, which put
// this name at the start of a sentence.
std::string daw_display_name(std::string_view key) {
  if (auto daw = daw_from_key(key)) return std::string(daw_info(*daw).name);
  return "Your DAW";
}

// Writes the project record, whose write labels the folder; the labels are journaled first, so an
// undo takes them off a folder that is no project any more.
void write_labelled_record(JournalBatch& batch, const fs::path& folder, const ProjectMeta& record) {
  journal_record_labels(batch, folder, record);
  write_project_meta(folder, record);
}

// Both sides are compared as path keys, not as raw text, and the open sessions' keys are made once
// up front instead of again for each row. One match refuses the whole candidate, since its
// sessions are moved together.
void refuse_open_sessions(const OrganizeApplyContext& context, const OrganizeCandidate& candidate) {
  std::vector<std::string> open;
  open.reserve(context.open_sessions.size());
  for (const auto& path : context.open_sessions) open.push_back(path_key(path));
  for (const auto& row : candidate.sessions) {
    std::string key = path_key(row.path);
    for (const auto& other : open) {
      if (same_components(key, other))
        throw Error(row.name + " is open in your DAW. Close it first, then try again.");
    }
  }
  // A running DAW that can't tell its session might hold any of these, so it blocks candidates of
  // that DAW; candidates of other DAWs still go through.
  if (std::find(context.unknown_daws.begin(), context.unknown_daws.end(), candidate.daw) !=
      context.unknown_daws.end()) {
    std::string name = daw_display_name(candidate.daw);
    throw Error(name + " is open, and Vellora can't tell which session it has open. Quit " + name +
                ", then try again.");
  }
}

// The result refers into `context.templates`, so it stays valid only as long as the context does.
// No id in the decision means "music-single"; an id that matches no template, that default
// included, falls back to the first in the list instead of failing.
const Template& choose_template(const OrganizeApplyContext& context, const Decision& decision) {
  if (context.templates.empty()) throw Error("No templates");
  std::string wanted = decision.template_id.value_or("music-single");
  for (const auto& t : context.templates) {
    if (t.id == wanted) return t;
  }
  return context.templates.front();
}

// Copies a session into `folder`. A bundle is copied file by file, each recorded with its
// stamp, so an undo can take the copy away while it is unchanged instead of keeping a folder
// that isn't empty.
void copy_session(JournalBatch& batch, const fs::path& source, const fs::path& target) {
  // lstat doesn't follow links, so a symlink to a bundle takes the single-copy path here and isn't
  // walked. A source that has no status goes the same way, which leaves the error to
  // `journal_copy`.
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    journal_copy(batch, source, target);
    return;
  }
  // Checked before the first folder is recorded, so a bundle is never merged into something that
  // already has its name.
  if (anything_at(target)) throw Error(path_text(target) + " already exists");
  journal_create_folder(batch, target);
  std::error_code ec;
  fs::recursive_directory_iterator it(source, ec), end;
  if (ec) throw Error("reading " + path_text(source), std::system_error(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) throw Error("reading " + path_text(source), std::system_error(ec));
    // The path below the bundle is kept: with source /a/Song.logicx, the entry
    // /a/Song.logicx/Media/x.wav goes to Media/x.wav under `target`. The walk yields a folder
    // before its contents, so the parent of each copy has been made by then.
    fs::path to = target / it->path().lexically_relative(source);
    std::error_code kind_ec;
    // A symlink to a folder counts as a single item to copy; the iterator doesn't descend into
    // such links by default, so nothing behind it is visited.
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
      journal_create_folder(batch, to);
    } else {
      journal_copy(batch, it->path(), to);
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // done and the error shows only here. Without this check a partly copied bundle would pass for a
  // whole one.
  if (ec) throw Error("reading " + path_text(source), std::system_error(ec));
}

// Gathers the media of the extracted sessions into the project: moved where no other session
// uses it, copied where one does. The candidate's own sessions, which moved, count as no one.
GatherCounts gather_extracted_media(const OrganizeApplyContext& context, JournalBatch& batch,
                                    const OrganizeCandidate& candidate, const std::vector<fs::path>& moved) {
  // These are the paths from before the move, which is also how the usage snapshot knows the
  // sessions; the new paths in `moved` would match nothing in it.
  std::vector<std::string> own;
  for (const auto& row : candidate.sessions) own.push_back(path_key(row.path));
  // A copy, because users are struck out below while the context's snapshot has to serve the later
  // decisions of the run unchanged.
  MediaUsers users = context.media_usage;
  // The user lists hold positions in `users.sessions`, so ownership is worked out once per session
  // and then looked up by position, however many media files a session uses.
  std::vector<bool> is_own(users.sessions.size());
  for (size_t at = 0; at < users.sessions.size(); ++at) {
    std::string user_key = path_key(users.sessions[at]);
    is_own[at] = std::any_of(own.begin(), own.end(),
                             [&](const std::string& k) { return same_components(k, user_key); });
  }
  // With session 0 the candidate's own, a file used by 0 and 2 keeps user 2 and is copied, while a
  // file used by 0 alone is left with an empty list and can be moved.
  for (auto& [key, sessions] : users.users) {
    std::erase_if(sessions, [&](uint32_t at) { return is_own.at(at); });
  }
  std::vector<std::string> roots;
  for (const auto& root : list_root_rows(*context.db)) roots.push_back(root.path);
  return gather_rpp_media(moved, users, roots, true, batch);
}

// Removes the folders below the song's old folder that the moves in `ops` left empty (a
// "<song> Audio" folder whose media was gathered into the project), innermost first; the old
// folder itself stays. Only an empty folder can be removed, and an undo of a move makes the
// folders its file came from again, so the removal needs no record of its own.
void remove_vacated_folders(const std::vector<Op>& ops, const fs::path& old_folder) {
  // Climbs from where a moved file was towards the old folder. After a move out of /s/Song/Song
  // Audio/takes, with /s/Song as the old folder, it tries takes, then Song Audio, and stops at
  // /s/Song. Files that came from outside the old folder fail the loop condition at once, so their
  // folders are left alone.
  for (const Op& op : ops) {
    const auto* move = std::get_if<op::Move>(&op);
    if (move == nullptr) continue;
    for (fs::path folder = fs::path(move->from).parent_path();
         lies_inside(folder, old_folder) && !same_components(folder, old_folder);
         folder = folder.parent_path()) {
      // rmdir refuses a folder that still holds something, and then its parents can't be empty
      // either. It also fails for a folder removed on an earlier file's climb, which has already
      // tried the parents.
      if (::rmdir(folder.c_str()) != 0) break;
    }
  }
}

// Takes back the operations a failed decision recorded after `mark` and says what became of
// them after the failure's own text.
std::string take_back(JournalBatch& batch, size_t mark, const std::string& failure) {
  // Most messages end their sentence already; the next one starts after a single full stop.
  const std::string said = failure.ends_with('.') ? failure : failure + ".";
  // A move whose original the Trash refused keeps both only until the item is taken back.
  const std::string taken_back =
      failure.ends_with(kBothKept) ? failure.substr(0, failure.size() - std::string_view(kBothKept).size()) +
                                         " The copy was taken back."
                                   : said;
  const std::string nothing_changed = taken_back + " Nothing was changed for this item.";
  auto stuck = [&](const std::string& why) {
    return said + " Some files were already moved and couldn't be put back (" + why +
           "); use Undo for this run.";
  };
  // Only this decision's operations are taken; those of earlier decisions lie before `mark` and
  // stay. A decision refused by a check before its first change has none, and its message needs no
  // undo.
  std::vector<Op> ops = batch.ops_after(mark);
  if (ops.empty()) return nothing_changed;
  try {
    // When this throws, `undo_ops` isn't reached and the batch isn't cut, so the decision's
    // operations stay recorded for the run's own Undo.
    undo_precheck(ops);
  } catch (const std::exception& e) {
    return stuck(error_text(e));
  }
  UndoResult undone = undo_ops(ops);
  // Drops from the end as many operations as were undone, which relies on undoing from the newest
  // back. With mark 10, 5 operations and 3 undone the batch is cut to 12, so the two still in
  // effect remain recorded; with all 5 undone it is back at 10.
  batch.cut_to(mark + ops.size() - undone.undone);
  return undone.error ? stuck(error_text(*undone.error)) : nothing_changed;
}

// Records the group's moves with one flush and performs them; the first failure fails the
// decision, whose caller then takes back what was done.
void run_moves(JournalGroup& moves, JournalBatch& batch) {
  for (auto& failure : moves.run(batch)) {
    if (failure) throw *failure;
  }
}

// Leaves the folder where it is and adds only a project record, so it needs no library folder. An
// existing record is refused, not overwritten.
ActionResult adopt(const OrganizeCandidate& candidate, const Template& t, const std::string& name,
                   const std::string& client, JournalBatch& batch) {
  fs::path folder(candidate.path);
  if (anything_at(project_json_path(folder))) throw Error("Already a project");
  // Has to be asked before the record is written, because the write may make this folder. Only a
  // folder that wasn't there is recorded as created, so an undo doesn't claim one the user already
  // had. It is recorded ahead of the file inside it, so undoing from the newest back reaches the
  // file first.
  bool had_meta_folder = anything_at(folder / kMetaFolderName);
  ProjectMeta record = new_project_record(t, name, client, {}, candidate.daw, std::string("adopted"));
  write_labelled_record(batch, folder, record);
  if (!had_meta_folder) journal_record_created(batch, folder / kMetaFolderName);
  journal_record_created(batch, project_json_path(folder));
  return {"Now a project, in place", folder};
}

ActionResult move_folder(const OrganizeApplyContext& context, const OrganizeCandidate& candidate,
                         const Template& t, const std::string& name, const std::string& client,
                         JournalBatch& batch) {
  fs::path folder(candidate.path);
  // This and the library lookup come before `prepare_project_folder`, so a refusal here leaves
  // nothing to take back.
  check_folder_movable(context, candidate.sessions, folder);
  fs::path library = library_folder(context);
  PreparedProject project = prepare_project_folder(batch, library, t, name, client, candidate.daw);
  // The whole folder becomes the unit folder, so that isn't created first as the other actions do.
  // The path rewrite has to follow, since it looks for the projects at their new place.
  journal_move(batch, folder, project.unit_folder);
  if (candidate.daw == "reaper") rewrite_rpp_media_paths(batch, project.unit_folder, folder);
  write_labelled_record(batch, project.folder, project.record);
  return {"Moved into " + path_text(project.folder.filename()), project.folder};
}

// Handles candidates that aren't a whole folder: just the listed session files move, side by side
// in the unit folder under their own file names, and the folder they came from stays.
ActionResult move_loose(const OrganizeApplyContext& context, const OrganizeCandidate& candidate,
                        const Template& t, const std::string& name, const std::string& client,
                        JournalBatch& batch) {
  fs::path library = library_folder(context);
  PreparedProject project = prepare_project_folder(batch, library, t, name, client, candidate.daw);
  journal_create_folder(batch, project.unit_folder);
  JournalGroup moves;
  for (const auto& row : candidate.sessions) {
    fs::path from(row.path);
    moves.move(from, project.unit_folder / from.filename());
  }
  run_moves(moves, batch);
  write_labelled_record(batch, project.folder, project.record);
  return {"Moved into the library", project.folder};
}

// The order of steps matters: sessions move, their paths are made absolute, media is gathered by
// those paths, and only then can emptied folders be recognised.
ActionResult extract(const OrganizeApplyContext& context, const OrganizeCandidate& candidate,
                     const Template& t, const std::string& name, const std::string& client,
                     JournalBatch& batch) {
  fs::path library = library_folder(context);
  PreparedProject project = prepare_project_folder(batch, library, t, name, client, candidate.daw);
  journal_create_folder(batch, project.unit_folder);
  // Taken after the project's folders are recorded and before the first move, so
  // `remove_vacated_folders` sees the moves of both the sessions and the gathered media.
  const size_t mark = batch.mark();
  std::vector<fs::path> moved;
  JournalGroup moves;
  for (const auto& row : candidate.sessions) {
    fs::path from(row.path);
    fs::path to = project.unit_folder / from.filename();
    moves.move(from, to);
    moved.push_back(to);
  }
  run_moves(moves, batch);
  // A relative path such as Audio/a.wav was written for the old folder, and from the new one it
  // would name another place. Made absolute against /s/Song it reads /s/Song/Audio/a.wav, which
  // gathering can find.
  for (const auto& to : moved) absolutize_rpp_media_paths(batch, to, candidate.path);
  GatherCounts tally = gather_extracted_media(context, batch, candidate, moved);
  remove_vacated_folders(batch.ops_after(mark), fs::path(candidate.path));
  write_labelled_record(batch, project.folder, project.record);
  // Reused files are reported as copied: 3 moved, 1 copied and 2 reused reads "3 moved, 3 copied".
  return {"Own project now; media gathered (" + std::to_string(tally.moved) + " moved, " +
              std::to_string(tally.copied + tally.reused) + " copied)",
          project.folder};
}

// Takes only the first session of the candidate; the caller has made sure there is one. Media
// isn't copied, so the new project goes on using the original files.
ActionResult copy(const OrganizeApplyContext& context, const OrganizeCandidate& candidate, const Template& t,
                  const std::string& name, const std::string& client, JournalBatch& batch) {
  fs::path library = library_folder(context);
  PreparedProject project = prepare_project_folder(batch, library, t, name, client, candidate.daw);
  journal_create_folder(batch, project.unit_folder);
  const SessionRow& newest = candidate.sessions.front();
  fs::path from(newest.path);
  fs::path to = project.unit_folder / from.filename();
  copy_session(batch, from, to);
  // The copy sits in another folder than the media its relative paths name.
  if (candidate.daw == "reaper") absolutize_rpp_media_paths(batch, to, candidate.path);
  // Set before the record is written, or the note would not reach the disk.
  project.record.notes = "Copied from " + newest.path + " on " + local_date_text();
  write_labelled_record(batch, project.folder, project.record);
  return {"Copied into a new project; the original is untouched", project.folder};
}

// A folder is hidden by its path alone, which works even with no sessions left. Anything else adds
// the first session's base name in lower case, so "Kick" in /s/Loose gives /s/Loose::kick and
// other items in that folder stay visible. Hiding the same key again updates its row instead of
// failing. The row is no journal operation, so taking back or undoing the batch doesn't remove it.
ActionResult ignore(const OrganizeApplyContext& context, const OrganizeCandidate& candidate) {
  std::string key = candidate.kind == "folder"
                        ? candidate.path
                        : candidate.path + "::" + to_lower(candidate.sessions.front().base_name);
  auto statement = context.db->prepare(
      "INSERT INTO ignored(path, reason) VALUES (?1, ?2) ON CONFLICT(path) DO UPDATE SET reason = "
      "excluded.reason");
  statement.bind_all(key, "user");
  statement.run();
  return {"Hidden from suggestions", std::nullopt};
}

}  // namespace

fs::path library_folder(const OrganizeApplyContext& context) {
  if (!context.library) throw Error("Choose a library folder first");
  return *context.library;
}

// The checks shared by the actions come first, before anything is recorded, so a decision refused
// by them leaves the batch as it was.
ActionResult organize_apply_action(const OrganizeApplyContext& context, JournalBatch& batch,
                                   const OrganizeCandidate& candidate, const Decision& decision) {
  if (std::find(candidate.actions.begin(), candidate.actions.end(), decision.action) ==
      candidate.actions.end()) {
    throw Error("That action isn't available for this item");
  }
  // Only these two take a session away from the path a DAW may have open; adopting and copying
  // leave the original where it is.
  if (decision.action == OrganizeAction::move || decision.action == OrganizeAction::extract) {
    refuse_open_sessions(context, candidate);
  }
  // A name or client of nothing but spaces counts as not given.
  std::string name = trim(decision.name);
  if (name.empty()) name = candidate.name;
  std::string client = trim(decision.client);
  if (client.empty()) client = "Unsorted";
  const Template& t = choose_template(context, decision);
  // Copying and hiding a loose item read `sessions.front()`, which must not be reached with an
  // empty list. Leaving an item and hiding a folder use no session, so they are let through.
  if (candidate.sessions.empty() && decision.action != OrganizeAction::leave &&
      !(decision.action == OrganizeAction::ignore && candidate.kind == "folder")) {
    throw Error("That item has no sessions left; rescan and try again");
  }

  switch (decision.action) {
    case OrganizeAction::adopt:
      return adopt(candidate, t, name, client, batch);
    case OrganizeAction::move:
      return candidate.kind == "folder" ? move_folder(context, candidate, t, name, client, batch)
                                        : move_loose(context, candidate, t, name, client, batch);
    case OrganizeAction::extract:
      return extract(context, candidate, t, name, client, batch);
    case OrganizeAction::copy:
      return copy(context, candidate, t, name, client, batch);
    case OrganizeAction::leave:
      return {"Left as it is", std::nullopt};
    case OrganizeAction::ignore:
      return ignore(context, candidate);
  }
  throw Error("That action isn't available for this item");
}

std::string organize_batch_label(size_t decisions) {
  return "Organize " + std::to_string(decisions) + (decisions == 1 ? " item" : " items");
}

ApplyRunResult organize_apply_run(const OrganizeApplyContext& context, const fs::path& journal_folder,
                                  const std::vector<OrganizeCandidate>& candidates,
                                  const std::vector<Decision>& decisions) {
  ApplyRunResult result;
  JournalBatch batch = journal_batch_new(organize_batch_label(decisions.size()), journal_folder);
  // Holds pointers into `candidates`, which outlives the map. If two candidates share an id,
  // emplace keeps the first.
  std::unordered_map<std::string, const OrganizeCandidate*> by_id;
  for (const auto& candidate : candidates) by_id.emplace(candidate.id, &candidate);

  for (const auto& decision : decisions) {
    ApplyOutcome outcome;
    outcome.id = decision.id;
    auto found = by_id.find(decision.id);
    if (found == by_id.end()) {
      outcome.message = "No longer found; rescan and try again";
      result.outcomes.push_back(std::move(outcome));
      continue;
    }
    size_t mark = batch.mark();
    try {
      ActionResult done = organize_apply_action(context, batch, *found->second, decision);
      // Counted only once the action has returned, so a failed decision adds nothing to the
      // totals. `files_moved` counts move operations, not the files inside a moved folder.
      for (const auto& op : batch.ops_after(mark)) {
        if (std::holds_alternative<op::Move>(op)) ++result.files_moved;
        if (const auto* create = std::get_if<op::Create>(&op)) {
          fs::path made(create->path);
          // A created folder is no regular file and isn't counted; a path whose status can't be
          // read gives false as well, with the error left in `ec` and not thrown.
          std::error_code ec;
          // The project's own record is not a file of the user's that was copied.
          if (fs::is_regular_file(made, ec) && made.parent_path().filename() != kMetaFolderName) {
            ++result.files_copied;
          }
        }
      }
      bool sets_up = decision.action == OrganizeAction::adopt || decision.action == OrganizeAction::move ||
                     decision.action == OrganizeAction::extract || decision.action == OrganizeAction::copy;
      if (done.project && sets_up) ++result.projects_created;
      outcome.ok = true;
      outcome.message = done.message;
      if (done.project) outcome.project_path = path_text(*done.project);
    } catch (const std::exception& e) {
      // The failure ends this decision only: `ok` stays false, the message says what became of its
      // changes, and the loop goes on. Operations that couldn't be undone remain in the batch and
      // are committed with the rest.
      outcome.message = take_back(batch, mark, error_text(e));
    }
    result.outcomes.push_back(std::move(outcome));
  }
  // Outside the try block, so a failed commit reaches the caller instead of becoming one
  // decision's message. By now the file changes have been carried out; the commit follows the last
  // decision, so one undo covers the run.
  result.batch_id = journal_batch_commit(std::move(batch), *context.db);
  return result;
}

}  // namespace vellora
