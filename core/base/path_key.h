#pragma once
// Comparing paths by their components: the lexical key two paths are compared by,
// and the whole-component prefix tests the scanner and the watcher use.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The path rebuilt from its components without touching the disk: "." dropped, ".."
// removing the component added last (kept when there is none, dropped above the root), a
// leading "/" kept.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The text two paths are compared by: the lexically normal path as UTF-8 text (bytes
// that are not UTF-8 become U+FFFD). Linux file systems are case-sensitive, so the key
// keeps the case: Mix and mix are two different folders here.
std::string path_key(const std::filesystem::path& path);

// `path_key` of a path given as its text, without building a path first.
std::string path_text_key(std::string_view text);
// The same, reusing the text's own storage where it is the key already.
std::string path_text_key(std::string&& text);

// True when `folder`'s components are a prefix of `path`'s (every path lies inside
// itself; /a/bc does not lie inside /a/b). A trailing separator of either is ignored.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when the two paths have the same components.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The deepest of `folders` that holds `path` (most components; on a tie the later
// one), or nullptr when none does.
const std::filesystem::path* deepest_folder_holding(const std::filesystem::path& path,
                                                    const std::vector<std::filesystem::path>& folders);

// Number of components, not counting an empty one a trailing separator adds.
size_t component_count(const std::filesystem::path& path);

// True for a path written on Windows that is absolute there: a drive ("D:", "D:\x",
// "D:/x") or a network share ("\\server\share"). Such a path names nothing on this
// machine and must not be joined onto a folder or looked up from the current folder.
bool is_foreign_absolute_path(std::string_view text);

}  // namespace vellora
