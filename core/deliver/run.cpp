/*
 * Carries a delivery from the project row to the catalogue row. The project, revision and sources
 * are looked up before the folder is made, so a refusal there leaves nothing on disk. The
 * rendering stage then fills the folder file by file, keeping one decoded source in memory at a
 * time, and adds the sheets and the optional zip. An error or a stop in that stage discards the
 * folder and goes on to the caller; the row is inserted only after it has succeeded.
 */
#include "core/deliver/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/audio/decode.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/deliver/sheets.h"
#include "platform/trash.h"

namespace vellora {

namespace {

namespace fs = std::filesystem;

bool applies(AppliesTo to, SourceKind kind) {
  return to == AppliesTo::All || (to == AppliesTo::Mix && kind == SourceKind::Mix) ||
         (to == AppliesTo::Stems && kind == SourceKind::Stem);
}

// A failed or stopped run's folder goes to the Trash, or away when the Trash refuses it.
void discard_folder(const fs::path& folder) {
  // Called while another error is being passed on, so a Trash failure is caught and the removal
  // reports into a code that is dropped: the caller should see why the run ended, not why the
  // cleanup failed.
  try {
    send_to_trash(folder);
  } catch (const std::exception&) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace

// The directory's own order decides between several matches, and that order isn't sorted. A
// project that can't be read gives no entries and so the default name. Links to folders count as
// folders here; create_delivery_folder is what refuses them.
fs::path deliverables_folder(const fs::path& project) {
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which ends the loop, so one entry that can't be examined is merely
    // skipped.
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    if (to_lower(it->path().filename().string()).find("deliver") != std::string::npos) return it->path();
  }
  return project / "Deliverables";
}

fs::path create_delivery_folder(const fs::path& parent, const std::string& base) {
  return with_context("creating " + path_text(parent / base), [&] {
    // Entered or made without following a link: a link planted as the deliverables folder
    // would send the files elsewhere.
    make_folder_below(parent.parent_path(), parent.filename());
    for (uint32_t k = 1;; ++k) {
      fs::path candidate = parent / (k == 1 ? base : base + " (" + std::to_string(k) + ")");
      // mkdir tests and creates in one step, so two runs can't both take the same folder, as they
      // could if existence were checked first.
      if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
      // Only a taken name leads to the next number; other errors, or 100000 taken names, end the
      // search with the system's message.
      if (errno != EEXIST || k >= 100000) throw Error(std::system_category().message(errno));
    }
  });
}

RunOutcome render_delivery(const RunContext& context, const std::string& date,
                           const std::atomic<bool>& cancelled, const DeliveryProgressFn& progress) {
  // Sources form the outer loop, so all items of one source follow each other and share its
  // decoded audio. The pointers lead into `context`, which must stay unchanged during the run.
  std::vector<std::pair<const Source*, const Item*>> pairs;
  for (const Source& source : context.sources) {
    for (const Item& item : context.spec.items) {
      if (applies(item.applies_to, source.kind)) pairs.emplace_back(&source, &item);
    }
  }
  if (pairs.empty()) {
    throw Error("This spec has nothing to make from the chosen bounces (it may want stems or mixes only)");
  }
  const uint64_t total = pairs.size();
  RunOutcome outcome;
  outcome.folder = context.folder;
  NameTable names;
  const std::string* decoded_path = nullptr;
  AudioBuffer audio;
  Loudness measurement;
  for (uint64_t done = 0; done < total; ++done) {
    // Looked at between files only: one already being rendered is finished first, and after the
    // last one a stop has no effect.
    if (cancelled.load()) throw Error("Stopped");
    const auto& [source, item] = pairs[done];
    if (progress) progress({done, total, source->title + " \u00b7 " + item->label});
    // Compares paths, not sources, so two neighbouring sources with the same path also share one
    // decoding and measurement.
    if (!decoded_path || *decoded_path != source->path) {
      audio = AudioBuffer{};  // the previous source goes before the next is read
      audio = decode_audio(source->path);
      measurement = measure_loudness(audio.samples, audio.channels, audio.sample_rate);
      decoded_path = &source->path;
    }
    outcome.files.push_back(render_delivery_item(context, *source, *item, audio, measurement, date, names));
  }
  // Frees the last source before the sheets and the zip are made.
  audio = AudioBuffer{};
  if (progress) progress({total, total, "Writing the delivery sheet"});
  SheetContext sheet{context.project_name, context.client, context.spec.name, context.revision, date};
  outcome.sheet = write_delivery_sheets(context.folder, sheet, outcome.files);
  if (context.spec.zip) outcome.zip = write_delivery_zip(context.folder, sheet, outcome.files);
  // Counts files with a failed check, not the failed checks: one file failing two adds 1.
  for (const FileResult& f : outcome.files) outcome.problems += f.ok ? 0 : 1;
  return outcome;
}

Delivery run_delivery(Connection& db, const std::string& project_id, const Spec& spec,
                      const std::vector<Source>& sources, const std::atomic<bool>& cancelled,
                      const DeliveryProgressFn& progress, UnfinishedWrite* unfinished) {
  auto project = get_project_row(db, project_id);
  if (!project) throw Error("Project not found");
  const uint32_t revision = next_delivery_revision(db, project_id, spec.name);
  const std::string date = local_date_text();
  if (sources.empty()) throw Error("Choose at least one bounce to deliver");

  std::string base = sanitize_file_name(date + " " + spec.name + " r" + std::to_string(revision));
  // Room for " (k)" and for the package's longer name beside it.
  base = sanitize_file_name(shorten_utf8(base, 200));
  RunContext context;
  context.project_name = project->meta.name;
  context.client = project->meta.client;
  context.spec = spec;
  context.sources = sources;
  context.revision = revision;
  context.folder = create_delivery_folder(deliverables_folder(project->path), base);

  RunOutcome outcome;
  try {
    // Inside the try, so the folder is also discarded when recording it fails.
    if (unfinished) unfinished->add_run_folder(context.folder);
    outcome = render_delivery(context, date, cancelled, progress);
  } catch (...) {
    // Catches everything, including the "Stopped" error, and rethrows it unchanged.
    discard_folder(context.folder);
    throw;
  }

  Delivery d;
  d.id = uuid_v4();
  d.project_id = project_id;
  d.project_name = context.project_name;
  d.client = context.client;
  d.spec = spec.name;
  d.revision = revision;
  d.created_at = unix_now();
  d.folder = path_text(outcome.folder);
  if (outcome.zip) d.zip = path_text(*outcome.zip);
  d.sheet = path_text(outcome.sheet);
  d.files = to_json(outcome.files);
  d.problems = outcome.problems;
  d.status = "ready";
  d.status_at = d.created_at;
  d.note = "";
  // File names on Linux can hold bytes that aren't UTF-8, on which dump throws by default; the
  // replace handler writes a replacement character instead, so the finished run still gets its
  // row.
  insert_delivery(db, d, d.files.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return d;
}

}  // namespace vellora
