#include "app/live/daw_written.h"

#include <system_error>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {

std::optional<std::string> missing_after_daw(std::string_view daw, const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return std::string(daw) + " said it finished, but " + path_text(file) + " isn't there.";
}

void expect_written_by_daw(std::string_view daw, const std::filesystem::path& file) {
  if (auto missing = missing_after_daw(daw, file)) throw Error(*missing);
}

}  // namespace vellora
