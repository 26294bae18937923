// Fuzzes the REAPER text helpers and reader: projects come from anywhere. None of
// them may fail; the tokenizer's tokens must lie inside the line they came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/text.h"
#include "core/formats/rpp.h"
#include "core/parse/reaper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  vellora::RppLines lines(raw);
  while (auto line = lines.next()) {
    if (line->find('\n') != std::string_view::npos) std::abort();
    vellora::RppTokens tokens(*line);
    while (auto token = tokens.next()) {
      if (token->data() < line->data() || token->data() + token->size() > line->data() + line->size())
        std::abort();
    }
    for (const std::string& token : vellora::split_rpp_line(*line))
      (void)vellora::resolve_media_path("/s", token);
  }
  // The searching reader finds exactly what walking every line finds.
  std::vector<std::string> walked;
  vellora::RppLines walk(raw);
  while (auto line = walk.next()) {
    std::string_view rest = vellora::rpp_trim_start(*line);
    if (!rest.starts_with("FILE ")) continue;
    vellora::RppTokens tokens(rest);
    tokens.next();
    auto path = tokens.next();
    if (path && !path->empty()) walked.emplace_back(*path);
  }
  if (vellora::rpp_file_paths(raw) != walked) std::abort();
  std::vector<std::filesystem::path> paths;
  for (auto& p : walked) paths.emplace_back(p);
  vellora::dedup_paths(paths);

  std::string text = vellora::to_valid_utf8(raw);
  vellora::ParsedSession summary = vellora::parse_reaper_project(text, "/nonexistent-fuzz-folder");
  if (vellora::finish_parsed_session(summary) != summary) std::abort();
  return 0;
}
