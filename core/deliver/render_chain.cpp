/*
 * Turns decoded audio into one delivered file, with the small decisions on gain, rate, depth and
 * dither as separate functions made beforehand. `render_to_file` pulls the source through in
 * blocks: channel map, gain and optional rate conversion, after which each block goes both to a
 * loudness meter and, dithered if asked, to a format's sink. Meter and sink sit behind workers
 * that may have their own threads, so both workers must be finished before the sink is closed or
 * the result read. The output length is settled before the first block, because the sinks take it
 * when they are made, and it is checked again at the end.
 */
#include "core/deliver/render_chain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/block_worker.h"
#include "core/audio/flac_writer.h"
#include "core/audio/output_file.h"
#include "core/audio/pcm.h"
#include "core/audio/resample.h"
#include "core/base/cores.h"
#include "core/base/error.h"

namespace vellora {

namespace {

constexpr std::size_t kBlockFrames = 4096;
// Frames handed to the meter's and the writer's threads at a time.
constexpr std::size_t kBatchFrames = 16384;
constexpr uint32_t kMaxChannels = 32;
// FLAC encoder threads at most: past this the chain, not the encoding, sets the pace.
constexpr unsigned kMaxFlacEncoders = 4;
constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 768000;

// A buffer that states no channels counts as mono, which keeps the divisor and `from - 1` in
// `map_channels` valid.
uint32_t source_channels(const AudioBuffer& source) {
  return source.channels == 0 ? 1 : source.channels;
}

Error channels_error(uint32_t channels) {
  return Error(std::to_string(channels) + " channels can't be delivered (1 to 32)");
}

// Where a render's processed blocks go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const float* interleaved, std::size_t frames) = 0;
  virtual void finish() = 0;
};

// Writes WAV or AIFF: a finished header first, then samples converted block by block. The header
// is never revisited, so the frames written must match the count given to the constructor.
class PcmSink : public Sink {
 public:
  PcmSink(const std::filesystem::path& target, bool aiff, uint32_t channels, uint32_t rate, uint32_t bits,
          uint64_t frames)
      : aiff_(aiff), channels_(channels), bits_(bits) {
    // The header is built first so an over-long file is refused before anything is written.
    std::string header =
        aiff ? aiff_header(channels, rate, bits, frames) : wav_header(channels, rate, bits, frames);
    file_ = std::make_unique<OutputFile>(target);
    file_->write(header);
  }
  void write(const float* interleaved, std::size_t frames) override {
    bytes_.clear();
    std::span<const float> samples(interleaved, frames * channels_);
    if (aiff_) {
      append_aiff_samples(bytes_, samples, bits_);
    } else {
      append_wav_samples(bytes_, samples, bits_);
    }
    file_->write(bytes_);
    data_ += bytes_.size();
  }
  void finish() override {
    // AIFF chunks are padded to an even length: one mono 24-bit frame is 3 bytes and gets a zero
    // byte. The explicit length 1 is needed, as a plain "\0" would make an empty view.
    if (aiff_ && data_ % 2 == 1) file_->write(std::string_view("\0", 1));
    file_->commit();
  }

 private:
  bool aiff_;
  uint32_t channels_;
  uint32_t bits_;
  uint64_t data_ = 0;
  std::string bytes_;
  std::unique_ptr<OutputFile> file_;
};

class FlacSink : public Sink {
 public:
  FlacSink(const std::filesystem::path& target, uint32_t channels, uint32_t rate, uint32_t bits,
           uint64_t frames, unsigned encoders)
      : writer_(target, channels, rate, bits, frames, encoders) {}
  void write(const float* interleaved, std::size_t frames) override { writer_.write(interleaved, frames); }
  void finish() override { writer_.finish(); }

 private:
  FlacWriter writer_;
};

// Members are built in declaration order, so the encoder comes before the file: if LAME can't be
// loaded or refuses the settings, the target hasn't been opened yet.
class Mp3Sink : public Sink {
 public:
  Mp3Sink(const std::filesystem::path& target, uint32_t channels, uint32_t rate, uint32_t kbps,
          const Mp3Tags& tags)
      : encoder_(load_lame(), channels, rate, kbps, tags), file_(target) {}
  void write(const float* interleaved, std::size_t frames) override {
    bytes_.clear();
    encoder_.encode(interleaved, frames, bytes_);
    file_.write(bytes_);
  }
  void finish() override {
    // The encoder still holds audio after the last block; its remaining bytes must be in the file
    // before the info frame is placed.
    bytes_.clear();
    encoder_.finish(bytes_);
    file_.write(bytes_);
    // LAME leaves its first frame blank for the info frame it can only fill in at the end.
    std::string info = encoder_.info_frame();
    uint8_t head[10] = {};
    if (!info.empty() && file_.size() >= sizeof head) {
      file_.read_at(0, head, sizeof head);
      // The info frame belongs after any ID3v2 tag at the start, so the tag's length is read back
      // from the first 10 bytes. It is written only where it fits inside the existing file, so it
      // overwrites bytes and never lengthens it.
      uint64_t at = id3v2_length(head);
      if (at + info.size() <= file_.size()) file_.write_at(at, info.data(), info.size());
    }
    file_.commit();
  }

 private:
  Mp3Encoder encoder_;
  OutputFile file_;
  std::string bytes_;
};

}  // namespace

// `out` needs room for `frames * to` samples and must not overlap `in`. Going from 2 to 4 channels
// takes source channels 0, 1, 1, 1; going from 6 to 2 keeps 0 and 1 without mixing in the rest.
void map_channels(const float* in, std::size_t frames, uint32_t from, uint32_t to, float* out) {
  if (from == to) {
    std::copy(in, in + frames * from, out);
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = in + f * from;
    if (to == 1) {
      float sum = 0;
      for (uint32_t c = 0; c < from; ++c) sum += frame[c];
      out[f] = sum / float(from);
    } else {
      for (uint32_t j = 0; j < to; ++j) out[f * to + j] = frame[std::min(j, from - 1)];
    }
  }
}

uint32_t output_channels(const AudioBuffer& source, uint32_t requested) {
  uint32_t from = source_channels(source);
  return requested != 0 && requested != from && source.frames() > 0 ? requested : from;
}

Loudness measure_mapped(const AudioBuffer& source, uint32_t requested_channels) {
  uint32_t from = source_channels(source);
  uint32_t to = output_channels(source, requested_channels);
  // Refused before the meter and the block are sized by this count.
  if (to > kMaxChannels) throw channels_error(to);
  LoudnessMeter meter(to, source.sample_rate);
  if (to == from) {
    meter.add(source.samples.data(), source.frames());
    return meter.result();
  }
  std::vector<float> block(kBlockFrames * to);
  std::size_t frames = source.frames();
  for (std::size_t pos = 0; pos < frames; pos += kBlockFrames) {
    std::size_t n = std::min(kBlockFrames, frames - pos);
    map_channels(source.samples.data() + pos * from, n, from, to, block.data());
    meter.add(block.data(), n);
  }
  return meter.result();
}

Gain normalising_gain(const Loudness& before, std::optional<double> target, double ceiling, bool normalize) {
  // Silence measures as minus infinity, which no finite gain can bring to a target, so it is left
  // alone.
  if (!normalize || !target || !std::isfinite(before.integrated)) return {};
  double to_target = *target - before.integrated;
  // With no true peak known the ceiling can't be applied, and the target alone decides.
  if (std::isnan(before.true_peak)) return {to_target, false};
  double to_ceiling = ceiling - before.true_peak;
  // Target -14, integrated -20, ceiling -1 and true peak -3 ask for +6 dB but leave room for +2,
  // so the gain is 2 and marked as held. When both are equal the target is met and nothing is
  // marked.
  if (to_target > to_ceiling) return {to_ceiling, true};
  return {to_target, false};
}

uint32_t output_sample_rate(OutputFormat format, std::optional<uint32_t> item_rate, uint32_t source_rate) {
  uint32_t rate = item_rate.value_or(source_rate);
  // Staying in the same rate family keeps the conversion ratio simple: 88200 and 176400 become
  // 44100, 96000 and 192000 become 48000.
  if (format == OutputFormat::Mp3 && rate > 48000) rate = rate % 44100 == 0 ? 44100 : 48000;
  return rate;
}

std::optional<OutputDepth> output_depth(OutputFormat format, std::optional<uint32_t> item_bits,
                                        std::optional<uint32_t> source_bits) {
  if (format == OutputFormat::Mp3) return std::nullopt;
  uint32_t d = item_bits ? *item_bits : source_bits.value_or(24);
  if (format == OutputFormat::Wav) {
    uint32_t written = d <= 16 ? 16 : d <= 24 ? 24 : 32;
    return OutputDepth{written, written};
  }
  // The two figures can differ here: 20 bits gives {20, 24}, dithered for 20 but stored in 24-bit
  // samples, and 8 gives {16, 16}.
  d = std::clamp<uint32_t>(d, 16, 24);
  return OutputDepth{d, d == 16 ? 16u : 24u};
}

bool needs_dither(OutputFormat format, const OutputDepth& depth, double gain_db, bool rate_converted,
                  std::optional<uint32_t> source_bits) {
  if (format == OutputFormat::Mp3 || depth.written >= 32) return false;
  // Compares with the depth rendered for, not the width written: a 24-bit source going to 20-bit
  // FLAC is dithered, while an untouched 16-bit source going to 24 bits is not.
  return gain_db != 0 || rate_converted || !source_bits || *source_bits > depth.bits;
}

// Changing any of these words changes the bytes of every dithered render. They must not all be
// zero, since the generator would then give nothing but zeros.
TpdfDither::TpdfDither()
    : s_{0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull} {}

// The order of the steps is part of the generator: the result uses the state before it moves on,
// and `t` is taken before `s_[1]` changes.
uint64_t TpdfDither::next() {
  auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
  uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

void TpdfDither::apply(float* samples, std::size_t count, uint32_t bits) {
  apply(samples, samples, count, bits);
}

void TpdfDither::apply(const float* in, float* out, std::size_t count, uint32_t bits) {
  // Full scale is ±1, so one step at 16 bits is 2^-15. `unit` scales a 24-bit draw into 0 up to,
  // but not including, 1.
  const float lsb = std::ldexp(1.0f, -int(bits - 1));
  const float unit = std::ldexp(1.0f, -24);
  for (std::size_t i = 0; i < count; ++i) {
    // 24-bit draws: through a signed integer they convert in one instruction, exactly.
    float u1 = float(int64_t(next() >> 40)) * unit;
    float u2 = float(int64_t(next() >> 40)) * unit;
    // The difference of two even draws lies between -1 and 1 and is likeliest near 0, which gives
    // the triangular shape without shifting the average.
    out[i] = in[i] + (u1 - u2) * lsb;
  }
}

void check_deliverable(OutputFormat format, uint32_t channels, uint32_t sample_rate) {
  // The MP3 limit is tested first, so an MP3 of 40 channels gets the MP3 message, while a FLAC of
  // 40 gets the general one.
  if (format == OutputFormat::Mp3 && channels > 2) throw Error("MP3 is mono or stereo only");
  if (channels == 0 || channels > kMaxChannels) throw channels_error(channels);
  if (format == OutputFormat::Flac && channels > 8) {
    throw Error("FLAC: " + std::to_string(channels) + " channels can't be encoded (1 to 8)");
  }
  if (sample_rate < kMinRate || sample_rate > kMaxRate) {
    throw Error("A sample rate of " + std::to_string(sample_rate) +
                " Hz can't be delivered (8000 to 768000 Hz)");
  }
}

RenderedFile render_to_file(const AudioBuffer& source, const RenderSettings& settings,
                            const std::filesystem::path& target) {
  const uint32_t from = source_channels(source);
  const uint32_t to = output_channels(source, settings.channels);
  const std::size_t frames = source.frames();
  check_deliverable(settings.format, to, settings.sample_rate);

  // The converter comes after the channel map and so works on `to` channels. An empty source needs
  // none and gives a file of 0 frames at the requested rate.
  std::unique_ptr<Resampler> resampler;
  if (settings.sample_rate != source.sample_rate && frames > 0) {
    resampler = std::make_unique<Resampler>(to, source.sample_rate, settings.sample_rate, frames);
  }
  const uint64_t out_frames = resampler ? resampler->output_frames() : frames;

  // The chain and the after-measurement take a core each and FLAC encoders the rest: the
  // writer's thread then only quantises and feeds the MD5, a small share of a core. With fewer
  // than two cores left the writer's thread encodes on its own, as it does the other formats.
  const unsigned cores = usable_cores();
  // 4 cores give 2 encoders, 5 give 3, and 6 or more give 4.
  const unsigned flac_encoders = cores >= 4 ? std::min(kMaxFlacEncoders, cores - 2) : 1;
  std::unique_ptr<Sink> sink;
  switch (settings.format) {
    case OutputFormat::Wav:
    case OutputFormat::Aiff:
      sink = std::make_unique<PcmSink>(target, settings.format == OutputFormat::Aiff, to,
                                       settings.sample_rate, settings.depth.written, out_frames);
      break;
    case OutputFormat::Flac:
      sink = std::make_unique<FlacSink>(target, to, settings.sample_rate, settings.depth.bits, out_frames,
                                        flac_encoders);
      break;
    case OutputFormat::Mp3:
      sink = std::make_unique<Mp3Sink>(target, to, settings.sample_rate, settings.kbps, settings.tags);
      break;
  }

  // The after-measurement and the writer each run beside the chain on a thread of their own
  // where the cores allow, so the file is ready about when its encoder is done. Both see the
  // blocks in order, so the figures and the bytes are those of doing it all in turn.
  const std::size_t batch = kBatchFrames * to;
  LoudnessMeter meter(to, settings.sample_rate);
  // The workers hold references to the meter and the sink, so they are declared after them and
  // destroyed before them, also when an error leaves this function early.
  BlockWorker metering([&](const float* s, std::size_t count) { meter.add(s, count / to); }, batch,
                       cores > 1);
  BlockWorker writing([&](const float* s, std::size_t count) { sink->write(s, count / to); }, batch,
                      cores > 2);
  TpdfDither dither;
  // MP3 is never dithered, even when the settings ask for it.
  const bool dithered = settings.dither && settings.format != OutputFormat::Mp3;
  uint64_t emitted = 0;
  // `block` holds `n` frames as they stand before dither; the writer gets them dithered.
  auto emit = [&](const float* block, std::size_t n) {
    std::size_t count = n * to;
    // The converter may give no frames for a block, and then there is nothing to hand over.
    if (count == 0) return;
    float* out = writing.space(count);
    // The noise is drawn here on the chain's thread, so its sequence follows the block order
    // whatever the number of threads.
    if (dithered) {
      dither.apply(block, out, count, settings.depth.bits);
    } else {
      std::copy(block, block + count, out);
    }
    writing.commit(count);
    emitted += n;
  };
  auto measure = [&](const float* block, std::size_t n) {
    float* out = metering.space(n * to);
    std::copy(block, block + n * to, out);
    metering.commit(n * to);
  };

  const bool gained = settings.gain_db != 0;
  // Decibels to an amplitude factor: +20 dB gives 10, -6 dB about 0.5.
  const float factor = float(std::pow(10.0, settings.gain_db / 20.0));
  std::vector<float> block, converted;
  for (std::size_t pos = 0; pos < frames; pos += kBlockFrames) {
    std::size_t n = std::min(kBlockFrames, frames - pos);
    const float* in = source.samples.data() + pos * from;
    // Without a converter the block is made straight into the meter's batch.
    float* out = resampler ? (block.resize(n * to), block.data()) : metering.space(n * to);
    // With no channel change, gain and copy are done in one pass; the other branch maps first and
    // then scales in place.
    if (from == to && gained) {
      for (std::size_t i = 0; i < n * to; ++i) out[i] = in[i] * factor;
    } else {
      map_channels(in, n, from, to, out);
      if (gained) {
        for (std::size_t i = 0; i < n * to; ++i) out[i] *= factor;
      }
    }
    if (resampler) {
      // `converted` is used as holding this call's output alone, and its frame count generally
      // differs from `n`.
      resampler->process(block.data(), n, converted);
      measure(converted.data(), converted.size() / to);
      emit(converted.data(), converted.size() / to);
    } else {
      // `out` lies in the meter's batch, so the writer's copy must be made before the commit hands
      // that space over.
      emit(out, n);
      metering.commit(n * to);
    }
  }
  // The converter's last frames come out only here; without them the file would be shorter than
  // `out_frames`.
  if (resampler) {
    resampler->finish(converted);
    measure(converted.data(), converted.size() / to);
    emit(converted.data(), converted.size() / to);
  }
  // Thrown before the sink is finished, so a WAV or AIFF whose header doesn't fit its data is
  // never committed to the target.
  if (emitted != out_frames) throw Error("the render gave a length other than the one its header holds");
  // The writer's worker must pass on its last blocks before the sink closes the file, and the
  // meter's worker must be done before `meter.result()` is read.
  writing.finish();
  metering.finish();
  sink->finish();
  return {meter.result(), out_frames, to, settings.sample_rate};
}

}  // namespace vellora
