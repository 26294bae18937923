#pragma once
// Whether a whole folder may move into the library without taking along or breaking anything
// that isn't part of the project.

#include <filesystem>
#include <vector>

#include "core/catalog/sessions.h"
#include "core/organize/apply_context.h"

namespace vellora {

// Returns when the folder may move; otherwise throws Error saying why and what to do instead:
// it holds another project, catalogued sessions other than `sessions`, or media that a session
// outside it uses. Throws the catalogue's error when the sessions can't be listed.
void check_folder_movable(const OrganizeApplyContext& context, const std::vector<SessionRow>& sessions,
                          const std::filesystem::path& folder);

}  // namespace vellora
