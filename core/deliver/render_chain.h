#pragma once
// The audio chain that makes one delivered file from a decoded source: channel map, gain,
// sample-rate conversion, the after-measurement, TPDF dither, quantisation and the writer of
// the output format. Each step is a function of its own; `render_to_file` runs them in order
// over blocks of 4096 frames, so a render holds a few block buffers beside the (read-only)
// decoded source, never a second copy of it, and writes the file as it goes. The
// after-measurement and the writer run beside the chain on threads of their own where the
// cores allow (a long FLAC on several encoder threads); they take the blocks in order, so
// nothing they give depends on it.
//
// Rendering one item, as the delivery run does it:
//
//   uint32_t channels = item.channels.value_or(0);            // 0 keeps the source's
//   Loudness before = item.channels ? measure_mapped(source, channels) : run_measurement;
//   Gain gain = normalising_gain(before, rule.target, rule.ceiling, rule.normalize);  // or {}
//   RenderSettings settings;
//   settings.format = OutputFormat::Flac;
//   settings.channels = channels;
//   settings.gain_db = gain.db;
//   settings.sample_rate = output_sample_rate(settings.format, item.sample_rate, source.sample_rate);
//   settings.depth = *output_depth(settings.format, item.bits, source.bits);
//   settings.dither = needs_dither(settings.format, settings.depth, gain.db,
//                                  settings.sample_rate != source.sample_rate, source.bits);
//   RenderedFile file = render_to_file(source, settings, folder / name);
//   // file.after feeds the checks; gain.held_by_ceiling words the loudness check.
//
// Every render of the same source with the same settings gives identical bytes.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/audio/audio_buffer.h"
#include "core/audio/loudness.h"
#include "core/audio/mp3_encoder.h"

namespace vellora {

// The file formats a delivery writes.
enum class OutputFormat { Wav, Aiff, Flac, Mp3 };

// Channel step: `frames` interleaved frames of `from` channels into `to` channels. One output
// channel is the mean of the frame's channels (summed in channel order in single precision);
// more than one takes source channel min(j, from − 1) for output channel j, so fewer channels
// keep the first ones and more repeat the last.
void map_channels(const float* in, std::size_t frames, uint32_t from, uint32_t to, float* out);

// The channel count a render writes: `requested` when it is set (not 0), differs from the
// source's and the source holds a whole frame; otherwise the source's own.
uint32_t output_channels(const AudioBuffer& source, uint32_t requested);

// The source measured as it is after the channel step (streamed; no copy of the source).
// More than 32 channels are refused as `check_deliverable` refuses them.
Loudness measure_mapped(const AudioBuffer& source, uint32_t requested_channels);

// A normalising gain and whether the ceiling held it below what the target asked.
struct Gain {
  double db = 0;
  bool held_by_ceiling = false;
};

// Gain step: the smaller of target − integrated and ceiling − true peak; none (0 dB) unless
// `normalize`, a target and a finite integrated loudness are all there.
Gain normalising_gain(const Loudness& before, std::optional<double> target, double ceiling, bool normalize);

// Rate step: the item's rate or the source's; for MP3 a rate above 48000 Hz becomes 44100 Hz
// when it is a multiple of 44100 and 48000 Hz otherwise.
uint32_t output_sample_rate(OutputFormat format, std::optional<uint32_t> item_rate, uint32_t source_rate);

// The depth a PCM file is rendered for (`bits`, which dither and the file's record use) and the
// sample width written (16, 24, or 32 for float WAV).
struct OutputDepth {
  uint32_t bits = 24;
  uint32_t written = 24;
  bool operator==(const OutputDepth&) const = default;
};

// Depth step: the item's bits, else the source's, else 24. AIFF and FLAC keep 16..24 and write
// 16 or 24 bits. WAV writes 16-bit, 24-bit or 32-bit float, taking the next of those at or
// above the depth asked (8 → 16, 20 → 24; above 32 → 32), and reports the depth written.
// None for MP3.
std::optional<OutputDepth> output_depth(OutputFormat format, std::optional<uint32_t> item_bits,
                                        std::optional<uint32_t> source_bits);

// Dither step: for PCM below 32 bits when the samples were changed (gain, rate conversion), come
// from a source of unknown or greater depth; never for MP3 or float WAV.
bool needs_dither(OutputFormat format, const OutputDepth& depth, double gain_db, bool rate_converted,
                  std::optional<uint32_t> source_bits);

// Triangular dither of ±1 least significant bit at `bits`, from xoshiro256++ started at the same
// fixed state for every file, so renders are repeatable. Two draws per sample, in buffer order.
class TpdfDither {
 public:
  TpdfDither();
  void apply(float* samples, std::size_t count, uint32_t bits);
  // The same noise added to `in`, written to `out` (which may be `in`).
  void apply(const float* in, float* out, std::size_t count, uint32_t bits);

 private:
  uint64_t next();
  uint64_t s_[4];
};

// What one render does beyond the source.
struct RenderSettings {
  OutputFormat format = OutputFormat::Wav;
  uint32_t channels = 0;     // requested output channels; 0 keeps the source's
  double gain_db = 0;        // applied when not exactly 0
  uint32_t sample_rate = 0;  // converted when it differs from the source's
  OutputDepth depth;         // WAV, AIFF, FLAC
  bool dither = false;       // WAV, AIFF, FLAC
  uint32_t kbps = 320;       // MP3
  Mp3Tags tags;              // MP3
};

// What a render wrote.
struct RenderedFile {
  Loudness after;  // after channel map, gain and rate conversion; before dither and encoding
  uint64_t frames = 0;
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
};

// Refuses, before anything is allocated or written, what can't be delivered: channel counts
// outside 1..32 (FLAC at most 8: "FLAC: …"; MP3 at most 2: "MP3 is mono or stereo only") and
// rates outside 8000..768000 Hz.
void check_deliverable(OutputFormat format, uint32_t channels, uint32_t sample_rate);

// Runs the chain over `source` and writes `target`: WAV, AIFF and FLAC atomically, MP3 directly
// (see output_file.h). A file already at `target` is replaced. Errors: those of
// `check_deliverable`, the resampler, the writers and the MP3 encoder; "This audio is too long
// for WAV/AIFF; use FLAC" before writing when a WAV or AIFF would pass 4 GiB.
RenderedFile render_to_file(const AudioBuffer& source, const RenderSettings& settings,
                            const std::filesystem::path& target);

}  // namespace vellora
