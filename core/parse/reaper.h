#pragma once
// The REAPER project reader: track, tempo, sample rate, media, plug-in and marker
// facts of an RPP text, taken line by line in one pass.

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/parse/summary.h"

namespace vellora {

// Reads a REAPER project handed over in pieces, so a large file never has to be in memory
// whole. Each piece must end with a line feed, except the last one.
class ReaperProjectReader {
 public:
  explicit ReaperProjectReader(std::filesystem::path session_folder);
  ~ReaperProjectReader();
  ReaperProjectReader(const ReaperProjectReader&) = delete;
  ReaperProjectReader& operator=(const ReaperProjectReader&) = delete;

  // Takes the next piece of the text (valid UTF-8).
  void read(std::string_view piece);
  // The finished summary of everything read. Never fails: values that don't read are left out.
  ParsedSession finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The finished summary of a REAPER project's text (valid UTF-8). Never fails: values
// that don't read are left out.
ParsedSession parse_reaper_project(std::string_view text, const std::filesystem::path& session_folder);

}  // namespace vellora
