#pragma once
// A DAW's word that it wrote a file, checked on disk. A DAW can answer that a save, an export
// or a bounce finished when nothing reached the disk (a folder it can't write, a dialog it
// dismissed itself), so no answer says a file was made, and nothing is catalogued, until the
// file is there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// "<DAW> said it finished, but <file> isn't there." when `file` is no file now; none when it
// is. `daw` is the DAW's name as the user knows it.
std::optional<std::string> missing_after_daw(std::string_view daw, const std::filesystem::path& file);

// Throws Error with that sentence when `file` is no file now.
void expect_written_by_daw(std::string_view daw, const std::filesystem::path& file);

}  // namespace vellora
