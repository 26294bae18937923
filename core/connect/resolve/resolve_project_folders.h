#pragma once
// The folder Vellora wrote each Resolve project's files into, kept by Resolve's own id for the
// project: Resolve reports projects by name, and names repeat across clients, so the id is what
// tells two projects called "Trailer" apart the next time one of them is open.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellora {

// The folder recorded for the project `project_id` in the application-data folder `data_dir`;
// none when none was recorded, or the record can't be read.
std::optional<std::filesystem::path> recorded_resolve_folder(const std::filesystem::path& data_dir,
                                                             std::string_view project_id);

// Records `folder` for `project_id`, replacing what was recorded for it. Throws
// std::system_error when the record can't be written.
void record_resolve_folder(const std::filesystem::path& data_dir, std::string_view project_id,
                           const std::filesystem::path& folder);

}  // namespace vellora
