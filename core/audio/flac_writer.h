#pragma once
// FLAC files of a delivery, encoded by libFLAC with a fixed block size of 4096 frames and
// written atomically (see output_file.h). The STREAMINFO minimum block size is set to the
// maximum (4096) when the stream has two or more blocks, so the shorter last block doesn't
// make the stream look variable-block to checkers.
//
// A long stream can be encoded on several threads: every run of `kFlacChunkFrames` frames goes
// to an encoder of its own, and since libFLAC codes each frame from its own samples alone, the
// frames come out as one encoder would make them but for their numbers, which are written anew
// (with the frame's checksums) before the frames reach the file in order. The stream header's
// figures and the MD5 of the samples are those one encoder would give, so the file is the same
// to the byte whatever the number of threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/audio_buffer.h"
#include "core/audio/output_file.h"

namespace vellora {

// Frames of one run given to an encoder thread of its own (32 blocks, 2.7 s at 48 kHz).
constexpr std::size_t kFlacChunkFrames = 32 * 4096;

// A FLAC file being encoded from interleaved float samples, streamed in order with `write`
// and made final with `finish`. `depth` 16 gives 16-bit samples, 17 to 24 give 24-bit ones.
// Errors: "FLAC: " and the reason when the encoder refuses the stream (channels outside
// 1..8, a rate above 96000 Hz), "FLAC encoding failed: " and the encoder's state when encoding
// fails, and the errors of OutputFile. With `encoders` above 1 and `frames` (the length the
// stream will have) of at least two runs, up to that many threads encode beside the caller.
class FlacWriter {
 public:
  FlacWriter(const std::filesystem::path& target, uint32_t channels, uint32_t sample_rate, uint32_t depth,
             uint64_t frames, unsigned encoders = 1);
  ~FlacWriter();
  FlacWriter(const FlacWriter&) = delete;
  FlacWriter& operator=(const FlacWriter&) = delete;

  void write(const float* interleaved, std::size_t frames);
  void finish();

 private:
  struct Encoder;
  struct Parallel;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<Encoder> encoder_;    // one encoder in the caller's thread
  std::unique_ptr<Parallel> parallel_;  // or encoders on threads of their own
  uint32_t channels_;
  uint32_t bits_;
  uint64_t frames_written_ = 0;
  std::vector<int32_t> ints_;
};

// Encodes a whole buffer to `target` on up to `encoders` threads.
void encode_flac(const std::filesystem::path& target, const AudioBuffer& audio, uint32_t depth,
                 unsigned encoders = 1);

// Rewrites the frame number of the FLAC frame `frame` (fixed block size) as `number` and
// appends the frame to `out`, its header and frame checksums made anew. The frame is one that
// libFLAC wrote, so its header is taken as well formed.
void append_renumbered_frame(const uint8_t* frame, std::size_t size, uint64_t number, std::string& out);

}  // namespace vellora
