#pragma once
// The DAW session template store: per DAW, the sessions that new sessions start from.
// On disk: <root>/<DAW key>/<id>/ holds "template.json" and the session file or bundle.
// The store is the file system alone; every operation lists it afresh.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates/reaper_spec.h"

namespace vellora {

// One DAW session template.
struct DawTemplate {
  std::string id;   // 32 lower-case hexadecimal digits
  std::string daw;  // key of the DAW table
  std::string name;
  std::string file;  // the session file or bundle inside the template's folder
  bool is_default = false;
  std::optional<ReaperSpec> reaper;  // only for REAPER templates built from a spec
  std::optional<std::string> source;
  std::string created_at;
  std::string path;  // the session's full path, filled by listing
  // The folder the record was found in (or is made in); every write and delete acts here.
  std::filesystem::path folder;
};

// The store's root inside the application-data folder: "daw-templates".
std::filesystem::path daw_templates_root(const std::filesystem::path& data_dir);

// Reads "template.json" text strictly: one object, no key twice, "id", "daw", "name", "file"
// and "createdAt" required, "isDefault" false when absent, "reaper" and "source" none when
// absent or null. Throws Error.
DawTemplate parse_daw_template(std::string_view text);

// The record's JSON: id, daw, name, file, isDefault, reaper, source, createdAt, path.
nlohmann::ordered_json daw_template_json(const DawTemplate& t);

// Every readable template whose session is there, sorted by DAW key, defaults first, then by
// lower-cased name. A record is trusted only for what the store can hold: a DAW of the table,
// an id of 32 hexadecimal digits, a file name of one component, found in a real folder (not a
// link) two levels below the root. Never fails.
std::vector<DawTemplate> list_daw_templates(const std::filesystem::path& root);

// The template new sessions of `daw_key` start from: its default, else its first; none.
std::optional<DawTemplate> daw_templates_for(const std::filesystem::path& root, std::string_view daw_key);

// The listed template `id`; Error "Template not found".
DawTemplate find_daw_template(const std::filesystem::path& root, std::string_view id);

// Writes the template's folder and its "template.json" (atomically).
void save_daw_template(const DawTemplate& t);

// Makes `id` the only default among its DAW's templates.
void set_default_daw_template(const std::filesystem::path& root, std::string_view id);

// Copies a session file or bundle into a new template. An empty (once trimmed) name asks for
// one from the file name without its version suffix. Errors: "That isn't a session file
// Vellora recognises", the system's error of the folder, "copying <source>" over the copy's.
DawTemplate import_daw_template(const std::filesystem::path& root, const std::filesystem::path& source,
                                std::string_view name);

// Imports `path` as "<DAW> starting session" and makes it its DAW's default; answers the name.
// Error "Not a session file" for a path no DAW claims.
std::string make_daw_template(const std::filesystem::path& root, const std::filesystem::path& path);

// Renames the template (trimmed; empty is kept). The session keeps its file name.
void rename_daw_template(const std::filesystem::path& root, std::string_view id, std::string_view name);

// Moves the template's folder to the Trash (nothing is deleted for good; a Trash that refuses
// fails the call and keeps the template). A deleted default hands the flag to the first
// remaining template of its DAW.
void delete_daw_template(const std::filesystem::path& root, std::string_view id);

// A REAPER template generated from `spec`: "<name made safe>.rpp" in a new folder, the
// default when no REAPER template is listed. Error "Give the template a name".
DawTemplate create_reaper_template(const std::filesystem::path& root, std::string_view name,
                                   const ReaperSpec& spec);

// Replaces a generated template's name and spec and writes its project anew (atomically,
// under its unchanged file name). Errors "Template not found", "This template came from a
// file. Open it in REAPER to change it."
DawTemplate update_reaper_template(const std::filesystem::path& root, std::string_view id,
                                   std::string_view name, const ReaperSpec& spec);

// A copy named "<name> copy": generated again from the spec, or the session copied again.
DawTemplate duplicate_daw_template(const std::filesystem::path& root, std::string_view id);

}  // namespace vellora
