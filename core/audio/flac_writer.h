#pragma once
// FLAC files of a delivery, encoded by libFLAC with a fixed block size of 4096 frames and
// written atomically (see output_file.h). The STREAMINFO minimum block size is set to the
// maximum (4096) when the stream has two or more blocks, so the shorter last block doesn't
// make the stream look variable-block to checkers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/audio/audio_buffer.h"
#include "core/audio/output_file.h"

namespace vellora {

// A FLAC file being encoded from interleaved float samples, streamed in order with `write`
// and made final with `finish`. `depth` 16 gives 16-bit samples, 17 to 24 give 24-bit ones.
// Errors: "FLAC: " and the reason when the encoder refuses the stream (channels outside
// 1..8, a rate above 96000 Hz), "FLAC encoding failed: " and the encoder's state when encoding
// fails, and the errors of OutputFile.
class FlacWriter {
 public:
  FlacWriter(const std::filesystem::path& target, uint32_t channels, uint32_t sample_rate, uint32_t depth,
             uint64_t frames);
  ~FlacWriter();
  FlacWriter(const FlacWriter&) = delete;
  FlacWriter& operator=(const FlacWriter&) = delete;

  void write(const float* interleaved, std::size_t frames);
  void finish();

 private:
  struct Encoder;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<Encoder> encoder_;
  uint32_t channels_;
  uint32_t bits_;
  uint64_t frames_written_ = 0;
  std::vector<int32_t> ints_;
};

// Encodes a whole buffer to `target`.
void encode_flac(const std::filesystem::path& target, const AudioBuffer& audio, uint32_t depth);

}  // namespace vellora
