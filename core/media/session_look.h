#pragma once
// A look at one session ahead of the media index: its status and, where it changed since the
// index read it, its media list. Runs on the looking threads; touches no store. Internal to
// core/media.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/media/media_list.h"

namespace vellora::media_detail {

// A session's stamp and size as the index holds them.
struct Stamp {
  uint64_t stamp;
  uint64_t size;
};

// What a look at one session found, before the index is touched.
struct SessionLook {
  // The session has no status: it is gone.
  bool gone = false;
  bool bundle = false;
  uint64_t stamp = 0;
  uint64_t size = 0;
  // The session changed since the index read it, or the index never did: `listed` is new.
  bool read_now = false;
  std::optional<std::vector<std::string>> listed;
  // `listed` made ready for the store, where the answer needs no list; `listed` is then let go.
  std::optional<SplitList> split;
  // What the look threw, thrown again where the look is used.
  std::exception_ptr failure;
};

// Looks at a session: its status, and where the index's entry (`known`, if any) doesn't match
// it, its media list, made ready for the store; the list itself is kept with `keep_list`.
SessionLook look_at(const std::filesystem::path& session, const std::optional<Stamp>& known, bool keep_list);

}  // namespace vellora::media_detail
