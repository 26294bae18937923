#pragma once
// The conversion driver: which formats convert to which, the name of the converted file,
// and one conversion from reading the source to publishing the written file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/unfinished.h"

namespace vellora {

enum class ConvertFormat { Reaper, Dawproject, Ableton };

// The value that names a format in commands ("reaper"), its file extension and its label.
std::string_view convert_format_value(ConvertFormat format);
std::string_view convert_format_extension(ConvertFormat format);
std::string_view convert_format_label(ConvertFormat format);

// The format named by a command's value, or none.
std::optional<ConvertFormat> convert_format_named(std::string_view value);

// The format of a file by its extension (ASCII case ignored), or none.
std::optional<ConvertFormat> convert_format_of(const std::filesystem::path& path);

// The formats a source format converts to, in the order offered to the user.
std::vector<ConvertFormat> convert_targets_of(ConvertFormat source);

// "<stem> (converted).<ext>" beside the source, or "<stem> (converted N).<ext>" with the
// first N from 2 up whose name is free. Only tests names; creates nothing.
std::filesystem::path converted_output_path(const std::filesystem::path& source, ConvertFormat target);

struct ConversionOutcome {
  std::filesystem::path output;
  uint32_t tracks = 0;
  uint32_t audio_clips = 0;
  uint32_t midi_clips = 0;
  uint32_t markers = 0;
  std::vector<std::string> warnings;
};

// Converts `source` to `target`, meant to be written at `output`. The file is written under
// a temporary name beside it and moved into place only when complete, never over a file that
// appeared there meanwhile (the next free converted name is taken instead), so a failed
// conversion leaves no partial file. Audio taken out of a DAWproject source goes into the
// "Media" folder beside the output. With `unfinished`, every temporary file is named after its
// tag and the folders that hold them are recorded there before anything is written, so a
// conversion killed halfway leaves nothing the next start doesn't clear. An error writing the
// output or the media fails the conversion with the system's message and the path.
// Returns where the file ended up and what was carried.
ConversionOutcome run_conversion(const std::filesystem::path& source, const std::filesystem::path& output,
                                 ConvertFormat target, bool embed_audio,
                                 UnfinishedWrite* unfinished = nullptr);

}  // namespace vellora
