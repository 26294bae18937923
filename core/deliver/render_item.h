#pragma once
// One delivered file: an item of a spec applied to one decoded source, named from the spec's
// templates, written, measured and checked.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/audio/audio_buffer.h"
#include "core/audio/loudness.h"
#include "core/deliver/results.h"
#include "core/deliver/spec.h"

namespace vellora {

// Whether a chosen bounce is a whole mix or one stem.
enum class SourceKind { Mix, Stem };

// One chosen bounce of a delivery run.
struct Source {
  std::string path;
  SourceKind kind = SourceKind::Mix;
  std::string title;
  std::string number;
  std::optional<std::string> stem;
};

// What every item render of one run shares.
struct RunContext {
  std::string project_name;
  std::string client;
  Spec spec;
  std::vector<Source> sources;
  std::filesystem::path folder;
  uint32_t revision = 1;
};

// The file names one run has handed out. Names are compared without case, so two files can't
// land on one name on a case-insensitive disk, and a number added to one name never hands out a
// name another file already has ("Mix", "Mix", "Mix 2" give Mix, Mix 2, Mix 2 3).
class NameTable {
 public:
  // The base name to use for `base` (already a clean file name): itself the first time, then
  // with a blank and the next free count.
  std::string claim(const std::string& base);

 private:
  std::map<std::string, uint32_t> counts_;
  std::set<std::string> used_;
};

// The file extension of a format: "wav", "aif", "flac", "mp3".
std::string_view format_extension(DeliveryFormat format);
// The upper-case format text: "WAV", "AIFF", "FLAC", "MP3".
std::string_view format_text(DeliveryFormat format);
// "48k", "44.1k": the rate in kHz.
std::string rate_text(uint32_t rate);

// The values of the twelve name tokens for one file.
struct NameTokens {
  std::string n, title, item, stem, project, client, format, sr, bits, kbps, date, rev;
};
// The base name a template gives: tokens filled, empty parentheses and double blanks gone, the
// ends trimmed, made a usable file name and shortened (at a character boundary) so the name with
// a count and extension still fits the file system.
std::string file_base_name(const std::string& template_text, const NameTokens& tokens,
                           std::size_t extension_bytes);
// `name` cut to at most `max_bytes` bytes without splitting a UTF-8 character.
std::string shorten_utf8(std::string name, std::size_t max_bytes);

// Number texts of the sheets and checks: one digit after the point ("-14.2", "-inf"), and the
// shortest form that reads back ("0.5", "1", "-14.2").
std::string one_decimal(double value);
std::string shortest_number(double value);

// Renders `item` from `audio` into the run's folder and returns its record. `before` is the
// source's measurement (measured again when the item sets a channel count).
FileResult render_delivery_item(const RunContext& context, const Source& source, const Item& item,
                                const AudioBuffer& audio, Loudness before, const std::string& date,
                                NameTable& names);

}  // namespace vellora
