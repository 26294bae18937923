/*
 * Keeps session templates on disk, each in its own folder at root/daw/id with the session beside a
 * "template.json" record. Nothing is cached: lookups by id or DAW go through list_daw_templates,
 * which reads the folders again and fills in where each template lies. New templates get their
 * session first and their record last, so a half-made folder isn't listed. The first template of a
 * DAW becomes its default, and set_default_daw_template moves that mark by rewriting the records
 * it changes.
 */
#include "core/templates/daw_templates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/json_pull.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/history/version_names.h"
#include "core/templates/session_files.h"
#include "platform/trash.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "template.json";
// Far above any real record; a larger file is not one.
constexpr off_t kMaxRecordBytes = 4 << 20;

// The names of the real folders (not links) directly inside `folder`, in listing order.
std::vector<std::string> subfolders(const fs::path& folder) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  // A folder that can't be opened, such as a store not made yet, counts as empty.
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir.get())) {
    // Copied at once, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::lstat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) out.push_back(std::move(name));
  }
  return out;
}

// None for a link, anything but a regular file, a file above the size cap or a failed read. The
// type and size are checked before opening, so an oversized file is never loaded.
std::optional<std::string> read_record_text(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRecordBytes) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (!in || in.bad()) return std::nullopt;
  return buffer.str();
}

// Exactly 32 lowercase hex digits: the 36 characters of a UUID less its four hyphens, as
// new_template_id makes them.
bool is_template_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A NUL is refused as well as a slash, because C calls given the joined path would stop at it and
// act on a shorter name.
bool is_one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// What a record may name before the store acts on it: a record from a hand-edited or
// planted "template.json" must not lead a write or a copy outside its own folder.
bool trusted(const DawTemplate& t) {
  return daw_from_key(t.daw).has_value() && is_template_id(t.id) && is_one_component(t.file);
}

std::string new_template_id() {
  std::string id = uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

bool has_template_of(const fs::path& root, std::string_view daw) {
  auto all = list_daw_templates(root);
  return std::any_of(all.begin(), all.end(), [&](const DawTemplate& t) { return t.daw == daw; });
}

// The name a session file suggests: its stem without a version suffix.
std::string name_from_file(const std::string& file) {
  // Only the last extension goes: "Song.final.rpp" has the stem "Song.final".
  auto dot = file.rfind('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  return split_version_suffix(stem).base;
}

std::optional<Daw> daw_of_session(const fs::path& source) {
  // The fallback below goes by the extension alone, and applies only when daw_for_file names no
  // DAW.
  if (auto daw = daw_for_file(source)) return daw;
  auto extension = lowercase_extension(source);
  if (extension == "band") return Daw::garage_band;
  if (extension == "logicx") return Daw::logic;
  return std::nullopt;
}

}  // namespace

fs::path daw_templates_root(const fs::path& data_dir) {
  return data_dir / "daw-templates";
}

// Unknown keys are skipped, while a repeated key or a missing required one fails. The folder and
// path stay unset here; list_daw_templates fills them in from where it found the record.
DawTemplate parse_daw_template(std::string_view text) {
  JsonPull in(text);
  DawTemplate t;
  std::set<std::string> seen;
  std::string key;
  in.begin_object();
  while (in.next_key(key)) {
    if (!seen.insert(key).second) in.fail("duplicate field `" + key + "`");
    if (key == "id") {
      t.id = in.read_string("id");
    } else if (key == "daw") {
      t.daw = in.read_string("daw");
    } else if (key == "name") {
      t.name = in.read_string("name");
    } else if (key == "file") {
      t.file = in.read_string("file");
    } else if (key == "isDefault") {
      t.is_default = in.read_boolean("isDefault");
    } else if (key == "reaper") {
      // A null leaves the spec empty just as a missing key does, which matches the null
      // daw_template_json writes.
      if (!in.take_null()) t.reaper = read_reaper_spec(in);
    } else if (key == "source") {
      if (!in.take_null()) t.source = in.read_string("source");
    } else if (key == "createdAt") {
      t.created_at = in.read_string("createdAt");
    } else {
      in.skip_value();
    }
  }
  for (const char* required : {"id", "daw", "name", "file", "createdAt"}) {
    if (!seen.count(required)) in.fail(std::string("missing field `") + required + "`");
  }
  in.finish();
  return t;
}

nlohmann::ordered_json daw_template_json(const DawTemplate& t) {
  nlohmann::ordered_json out;
  out["id"] = t.id;
  out["daw"] = t.daw;
  out["name"] = t.name;
  out["file"] = t.file;
  out["isDefault"] = t.is_default;
  out["reaper"] = t.reaper ? reaper_spec_json(*t.reaper) : nlohmann::ordered_json(nullptr);
  out["source"] = t.source ? nlohmann::ordered_json(*t.source) : nlohmann::ordered_json(nullptr);
  out["createdAt"] = t.created_at;
  // Written for readers of the JSON but skipped when a record is parsed, so a stale or empty value
  // on disk does no harm. import_daw_template, for one, saves before it sets the path.
  out["path"] = t.path;
  return out;
}

// Walks the two folder levels and leaves out what it can't use, so one bad record doesn't hide the
// other templates.
std::vector<DawTemplate> list_daw_templates(const fs::path& root) {
  std::vector<DawTemplate> out;
  for (const auto& daw_folder : subfolders(root)) {
    for (const auto& id_folder : subfolders(root / daw_folder)) {
      fs::path folder = root / daw_folder / id_folder;
      auto text = read_record_text(folder / kRecordName);
      if (!text) continue;
      DawTemplate t;
      try {
        t = parse_daw_template(*text);
      } catch (const std::exception&) {
        // A broken record is a template that isn't there.
        continue;
      }
      if (!trusted(t)) continue;
      fs::path session = folder / t.file;
      struct stat info {};
      // Unlike the lstat checks above, stat follows a link, so a linked session counts while its
      // target exists. A record whose session is gone is left out.
      if (::stat(session.c_str(), &info) != 0) continue;
      t.folder = folder;
      t.path = path_text(session);
      out.push_back(std::move(t));
    }
  }
  // Sorts pairs of lowercased name and index, so each name is lowered once. The order is DAW key,
  // then default first, then name; equal names keep their listing order.
  std::vector<std::pair<std::string, size_t>> lowered;
  for (size_t i = 0; i < out.size(); ++i) lowered.emplace_back(to_lower(out[i].name), i);
  std::stable_sort(lowered.begin(), lowered.end(), [&](const auto& a, const auto& b) {
    const DawTemplate& x = out[a.second];
    const DawTemplate& y = out[b.second];
    if (x.daw != y.daw) return x.daw < y.daw;
    if (x.is_default != y.is_default) return x.is_default;
    return a.first < b.first;
  });
  std::vector<DawTemplate> sorted;
  sorted.reserve(out.size());
  // Templates are moved out only after the sort, since its comparison reads them through the
  // index.
  for (const auto& entry : lowered) sorted.push_back(std::move(out[entry.second]));
  return sorted;
}

// The DAW's default, or its first template by name when none is marked; none when it has no
// template at all.
std::optional<DawTemplate> daw_templates_for(const fs::path& root, std::string_view daw_key) {
  std::optional<DawTemplate> first;
  for (auto& t : list_daw_templates(root)) {
    if (t.daw != daw_key) continue;
    if (t.is_default) return std::move(t);
    if (!first) first = std::move(t);
  }
  return first;
}

DawTemplate find_daw_template(const fs::path& root, std::string_view id) {
  for (auto& t : list_daw_templates(root)) {
    if (t.id == id) return std::move(t);
  }
  throw Error("Template not found");
}

// The folder must be set beforehand, as it decides where the record goes.
void save_daw_template(const DawTemplate& t) {
  make_folders(t.folder);
  // The replace handler turns invalid UTF-8, possible in names taken from files, into replacement
  // characters; by default dump would throw.
  write_file_atomically(t.folder / kRecordName,
                        daw_template_json(t).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void set_default_daw_template(const fs::path& root, std::string_view id) {
  // An unknown id throws here, before any record is changed.
  DawTemplate chosen = find_daw_template(root, id);
  for (auto& t : list_daw_templates(root)) {
    if (t.daw != chosen.daw) continue;
    bool wanted = t.id == chosen.id;
    // Only records whose mark changes are written. The old default sorts first, so it is cleared
    // before the new one is set; between the two writes daw_templates_for falls back to the first
    // by name.
    if (t.is_default == wanted) continue;
    t.is_default = wanted;
    save_daw_template(t);
  }
}

DawTemplate import_daw_template(const fs::path& root, const fs::path& source, std::string_view name) {
  auto daw = daw_of_session(source);
  std::string file = path_text(source.filename());
  // A path ending in a slash has an empty file name and is refused here too.
  if (!daw || !is_one_component(file)) throw Error("That isn't a session file Vellora recognises");

  DawTemplate t;
  t.id = new_template_id();
  t.daw = std::string(daw_key(*daw));
  t.name = trim(name);
  if (t.name.empty()) t.name = name_from_file(file);
  t.file = file;
  // Asked before this template's record is saved, or it would find itself and never become the
  // first default.
  t.is_default = !has_template_of(root, t.daw);
  t.source = path_text(source);
  t.created_at = rfc3339_now();
  t.folder = root / t.daw / t.id;

  make_folders(t.folder);
  struct stat info {};
  // Bundles are folders. Their copy errors get the source path added, so a failure deep inside
  // still tells which session was being copied.
  bool bundle = ::stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (bundle) {
    with_context("copying " + path_text(source), [&] { copy_template_tree(source, t.folder / file); });
  } else {
    // A single file's copy already names its source.
    copy_template_tree(source, t.folder / file);
  }
  save_daw_template(t);
  t.path = path_text(t.folder / file);
  return t;
}

// Imports the session under a name built from its DAW, then makes it the default even when the DAW
// already had one. The result is the template's name, not its id.
std::string make_daw_template(const fs::path& root, const fs::path& path) {
  auto daw = daw_for_file(path);
  if (!daw) daw = daw_for_bundle(path);
  if (!daw) throw Error("Not a session file");
  std::string name = std::string(daw_info(*daw).name) + " starting session";
  DawTemplate t = import_daw_template(root, path, name);
  set_default_daw_template(root, t.id);
  return t.name;
}

// Changes the record alone; the session file keeps its name, and the folder is named by id, so
// nothing moves.
void rename_daw_template(const fs::path& root, std::string_view id, std::string_view name) {
  DawTemplate t = find_daw_template(root, id);
  t.name = trim(name);
  save_daw_template(t);
}

void delete_daw_template(const fs::path& root, std::string_view id) {
  DawTemplate t = find_daw_template(root, id);
  try {
    // Goes first: if the Trash refuses the folder, the error leaves the default mark as it was.
    send_to_trash(t.folder);
  } catch (const std::exception& e) {
    throw Error("could not move " + path_text(t.folder) + " to the Trash", e);
  }
  if (!t.is_default) return;
  // Listed again now that the folder is gone, so the deleted template can't be picked. The first
  // one left by name takes over: of "Beta" and "alpha", "alpha".
  for (const auto& other : list_daw_templates(root)) {
    if (other.daw == t.daw) {
      set_default_daw_template(root, other.id);
      return;
    }
  }
}

DawTemplate create_reaper_template(const fs::path& root, std::string_view name, const ReaperSpec& spec) {
  std::string trimmed = trim(name);
  if (trimmed.empty()) throw Error("Give the template a name");
  DawTemplate t;
  t.id = new_template_id();
  t.daw = std::string(daw_key(Daw::reaper));
  t.name = trimmed;
  t.file = sanitize_file_name(trimmed) + ".rpp";
  t.is_default = !has_template_of(root, t.daw);
  // Keeping the spec is what later lets update_reaper_template and duplicate_daw_template generate
  // the session again.
  t.reaper = spec;
  t.created_at = rfc3339_now();
  t.folder = root / t.daw / t.id;
  make_folders(t.folder);
  write_new_file(t.folder / t.file, write_reaper_template_rpp(spec));
  save_daw_template(t);
  t.path = path_text(t.folder / t.file);
  return t;
}

DawTemplate update_reaper_template(const fs::path& root, std::string_view id, std::string_view name,
                                   const ReaperSpec& spec) {
  DawTemplate t = find_daw_template(root, id);
  // Without a spec the session was copied from a file, and generating one would overwrite the
  // user's own work.
  if (!t.reaper) throw Error("This template came from a file. Open it in REAPER to change it.");
  t.name = trim(name);
  t.reaper = spec;
  // The file keeps the name it got at creation even when the template's name changes, so the
  // record goes on pointing at it.
  write_file_atomically(t.folder / t.file, write_reaper_template_rpp(spec));
  save_daw_template(t);
  return t;
}

DawTemplate duplicate_daw_template(const fs::path& root, std::string_view id) {
  DawTemplate original = find_daw_template(root, id);
  std::string name = original.name + " copy";
  // A template with a spec is generated afresh under the new name; the others have their stored
  // session copied.
  if (original.reaper) return create_reaper_template(root, name, *original.reaper);
  DawTemplate copy = import_daw_template(root, original.folder / original.file, name);
  // The import recorded the store's own copy as the source. The earlier source is put back, which
  // takes a second save.
  copy.source = original.source;
  save_daw_template(copy);
  return copy;
}

}  // namespace vellora
