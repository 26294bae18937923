#pragma once
// A session's media list split into folders and names on a looking thread, ready for the
// media index's store. Internal to core/media.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/number_table.h"

namespace vellora::media_detail {

// A session's media list made ready for the store on a looking thread: each distinct folder
// once, each path as its folder's place and its name, texts hashed. The writing thread then only
// looks the numbers up, and the list's many small strings are freed where they were made.
struct SplitList {
  // A stretch of `text` and its hash: places rather than views, since moving a short string
  // moves its characters.
  struct Piece {
    size_t at;
    size_t size;
    size_t hash;
  };
  struct Folder {
    Piece text;
    // False for the one "folder" of paths without a "/".
    bool slash;
  };
  struct Path {
    uint32_t place;
    Piece name;
  };
  std::string text;
  std::vector<Folder> folders;
  std::vector<Path> paths;

  std::string_view view(const Piece& piece) const {
    return std::string_view(text).substr(piece.at, piece.size);
  }
  HashedText hashed(const Piece& piece) const { return HashedText(view(piece), piece.hash); }
  Piece add(std::string_view part) {
    Piece piece{text.size(), part.size(), std::hash<std::string_view>{}(part)};
    text += part;
    return piece;
  }
  void add_path(std::string_view whole) {
    size_t slash = whole.rfind('/');
    bool has_slash = slash != std::string_view::npos;
    std::string_view folder = has_slash ? whole.substr(0, slash) : std::string_view();
    std::string_view name = has_slash ? whole.substr(slash + 1) : whole;
    // A session's media sit in a few folders: a look along them beats hashing each path's.
    uint32_t place = 0;
    while (place < folders.size() &&
           !(folders[place].slash == has_slash && view(folders[place].text) == folder)) {
      ++place;
    }
    if (place == folders.size()) folders.push_back({add(folder), has_slash});
    paths.push_back({place, add(name)});
  }
};

// `media` split, in order.
inline SplitList split_list(const std::vector<std::string>& media) {
  SplitList list;
  size_t total = 0;
  for (const auto& path : media) total += path.size();
  list.text.reserve(total);
  list.paths.reserve(media.size());
  for (const auto& path : media) list.add_path(path);
  return list;
}

}  // namespace vellora::media_detail
