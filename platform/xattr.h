#pragma once
// Extended attributes of a file or folder, read and written without following a symbolic
// link at the path. Failures throw std::system_error carrying the operating system's code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The names of the path's extended attributes, in the order the file system lists them.
std::vector<std::string> list_xattrs(const std::filesystem::path& path);

// The value of attribute `name`; none when the path has no such attribute (any other failure,
// such as a missing path or no permission, throws).
std::optional<std::string> read_xattr(const std::filesystem::path& path, std::string_view name);

// Sets attribute `name` to `value`, creating or replacing it.
void write_xattr(const std::filesystem::path& path, std::string_view name, std::string_view value);

// Removes attribute `name`; false when it was not there.
bool remove_xattr(const std::filesystem::path& path, std::string_view name);

}  // namespace vellora
