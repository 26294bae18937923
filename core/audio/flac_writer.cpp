#include "core/audio/flac_writer.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <exception>
#include <string>

#include "core/audio/pcm.h"
#include "core/base/error.h"

namespace vellora {

namespace {

constexpr uint32_t kBlockFrames = 4096;
// libFLAC hands over one frame at a time (a few kilobytes); they reach the file in pieces of
// about this size instead.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;

}  // namespace

// libFLAC calls back into C++ here; an exception must not cross its C frames, so a failed
// write is kept and rethrown once the encoder call returns.
struct FlacWriter::Encoder {
  FLAC__StreamEncoder* flac = nullptr;
  OutputFile* file = nullptr;
  uint64_t position = 0;
  std::exception_ptr failure;
  // Bytes not yet written, which go at `pending_at`.
  std::string pending;
  uint64_t pending_at = 0;

  void write_pending() {
    if (pending.empty()) return;
    file->write_at(pending_at, pending.data(), pending.size());
    pending.clear();
  }

  ~Encoder() {
    if (flac != nullptr) FLAC__stream_encoder_delete(flac);
  }

  static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                 size_t bytes, uint32_t, uint32_t, void* self) {
    auto* e = static_cast<Encoder*>(self);
    try {
      if (!e->pending.empty() && e->pending_at + e->pending.size() != e->position) e->write_pending();
      if (e->pending.empty()) e->pending_at = e->position;
      e->pending.append(reinterpret_cast<const char*>(buffer), bytes);
      e->position += bytes;
      if (e->pending.size() >= kWriteBytes) e->write_pending();
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    } catch (...) {
      e->failure = std::current_exception();
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
  }
  static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self) {
    auto* e = static_cast<Encoder*>(self);
    try {
      e->write_pending();
    } catch (...) {
      e->failure = std::current_exception();
      return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    e->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self) {
    *offset = static_cast<Encoder*>(self)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  [[noreturn]] void fail(const char* prefix) {
    if (failure) std::rethrow_exception(failure);
    throw Error(prefix + std::string(FLAC__stream_encoder_get_resolved_state_string(flac)));
  }
};

FlacWriter::FlacWriter(const std::filesystem::path& target, uint32_t channels, uint32_t sample_rate,
                       uint32_t depth, uint64_t frames)
    : channels_(channels), bits_(depth == 16 ? 16 : 24) {
  if (channels == 0 || channels > 8) {
    throw Error("FLAC: " + std::to_string(channels) + " channels can't be encoded (1 to 8)");
  }
  if (sample_rate > 96000) {
    throw Error("FLAC: a sample rate of " + std::to_string(sample_rate) +
                " Hz can't be encoded (96000 Hz at most)");
  }
  encoder_ = std::make_unique<Encoder>();
  encoder_->flac = FLAC__stream_encoder_new();
  if (encoder_->flac == nullptr) throw Error("FLAC: the encoder couldn't start");
  FLAC__StreamEncoder* flac = encoder_->flac;
  FLAC__stream_encoder_set_channels(flac, channels);
  FLAC__stream_encoder_set_bits_per_sample(flac, bits_);
  FLAC__stream_encoder_set_sample_rate(flac, sample_rate);
  FLAC__stream_encoder_set_compression_level(flac, 5);
  FLAC__stream_encoder_set_blocksize(flac, kBlockFrames);
  FLAC__stream_encoder_set_total_samples_estimate(flac, frames);
  file_ = std::make_unique<OutputFile>(target);
  encoder_->file = file_.get();
  FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
      flac, &Encoder::on_write, &Encoder::on_seek, &Encoder::on_tell, nullptr, encoder_.get());
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (encoder_->failure) std::rethrow_exception(encoder_->failure);
    throw Error(std::string("FLAC: ") + FLAC__StreamEncoderInitStatusString[status]);
  }
}

FlacWriter::~FlacWriter() = default;

void FlacWriter::write(const float* interleaved, std::size_t frames) {
  while (frames > 0) {
    std::size_t n = std::min<std::size_t>(frames, 16 * kBlockFrames);
    std::size_t count = n * channels_;
    ints_.resize(count);
    quantise_samples(interleaved, ints_.data(), count, bits_);
    if (!FLAC__stream_encoder_process_interleaved(encoder_->flac, ints_.data(), uint32_t(n))) {
      encoder_->fail("FLAC encoding failed: ");
    }
    frames_written_ += n;
    interleaved += count;
    frames -= n;
  }
}

void FlacWriter::finish() {
  if (!FLAC__stream_encoder_finish(encoder_->flac)) encoder_->fail("FLAC encoding failed: ");
  encoder_->write_pending();
  if (frames_written_ > kBlockFrames && file_->size() >= 13) {
    uint8_t head[12];
    file_->read_at(0, head, sizeof head);
    if (head[0] == 'f' && head[1] == 'L' && head[2] == 'a' && head[3] == 'C') {
      file_->write_at(8, head + 10, 2);
    }
  }
  file_->commit();
}

void encode_flac(const std::filesystem::path& target, const AudioBuffer& audio, uint32_t depth) {
  std::size_t frames = audio.frames();
  FlacWriter writer(target, audio.channels, audio.sample_rate, depth, frames);
  if (frames > 0) writer.write(audio.samples.data(), frames);
  writer.finish();
}

}  // namespace vellora
