#include "core/organize/project_folder.h"

#include <system_error>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/journal/file_ops.h"

namespace vellora {

namespace fs = std::filesystem;

ProjectMeta new_project_record(const Template& t, std::string_view name, std::string_view client,
                               std::vector<Unit> units, std::string_view daw,
                               const std::optional<std::string>& layout) {
  ProjectMeta meta;
  meta.schema = 1;
  meta.id = uuid_v4();
  meta.name = std::string(name);
  meta.client = std::string(client);
  meta.category = t.category;
  meta.kind = t.kind;
  meta.status = "Active";
  meta.sample_rate = t.default_sample_rate;
  meta.bit_depth = t.default_bit_depth;
  meta.frame_rate = t.default_frame_rate;
  meta.loudness = t.default_loudness;
  meta.template_id = t.id;
  meta.unit_label = t.unit_label;
  meta.sessions_folder = layout == std::optional<std::string>("adopted") ? "" : t.sessions_folder;
  meta.stages = t.stages;
  meta.units = std::move(units);
  meta.daw = std::string(daw);
  meta.created_at = rfc3339_now();
  meta.notes = "";
  meta.layout = layout;
  return meta;
}

PreparedProject prepare_project_folder(JournalBatch& batch, const fs::path& library, const Template& t,
                                       std::string_view name, std::string_view client, std::string_view daw) {
  // A user template is outside input: nothing it names may lead out of the project.
  if (!is_safe_relative_path(t.sessions_folder)) {
    throw Error("The template's sessions folder " + to_valid_utf8(t.sessions_folder) +
                " isn't inside the project");
  }
  PreparedProject out;
  out.folder = project_folder_name(library, client, name, t, std::nullopt);
  // Records the client folder when it is new, then the project folder as one created tree, so
  // the template's folders made inside it need no records of their own.
  journal_create_tree(batch, out.folder);
  for (const auto& relative : t.folders) {
    if (!is_safe_relative_path(relative)) continue;
    fs::path made = out.folder / relative;
    std::error_code ec;
    fs::create_directories(made, ec);
    if (ec) throw Error("creating " + path_text(made), std::system_error(ec));
  }
  std::string code = unit_code(t.num_style, 1);
  Unit unit;
  unit.number = code;
  unit.name = std::string(name);
  unit.stage = t.stages.empty() ? "Active" : t.stages.front();
  unit.folder = code + " " + sanitize_file_name(name);
  out.unit_folder =
      t.sessions_folder.empty() ? out.folder / unit.folder : out.folder / t.sessions_folder / unit.folder;
  out.record = new_project_record(t, name, client, {unit}, daw, std::nullopt);
  return out;
}

}  // namespace vellora
