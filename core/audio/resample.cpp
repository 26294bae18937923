#include "core/audio/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/error.h"

namespace vellora {

namespace {

constexpr std::size_t kChunkFrames = 4096;

[[noreturn]] void fail(soxr_error_t error) {
  throw Error(std::string("resampler: ") + error);
}

}  // namespace

Resampler::Resampler(uint32_t channels, uint32_t from_rate, uint32_t to_rate, uint64_t input_frames)
    : channels_(channels == 0 ? 1 : channels), ratio_(from_rate == 0 ? 0 : double(to_rate) / from_rate) {
  expected_ = from_rate == 0 ? 0 : uint64_t(std::llround(double(input_frames) * to_rate / from_rate));
  if (from_rate == 0 || to_rate == 0) fail("a sample rate of 0 Hz can't be converted");
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // Very high quality works in double precision; linear phase keeps transients in place.
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_ = soxr_create(from_rate, to_rate, channels_, &error, &io, &quality, &runtime);
  if (error != nullptr || soxr_ == nullptr) fail(error != nullptr ? error : "the converter couldn't start");
}

Resampler::~Resampler() {
  soxr_delete(soxr_);
}

void Resampler::take(std::size_t done, std::vector<float>& out) {
  std::size_t keep = std::size_t(std::min<uint64_t>(done, expected_ - given_));
  out.insert(out.end(), scratch_.begin(), scratch_.begin() + std::ptrdiff_t(keep * channels_));
  given_ += keep;
}

void Resampler::process(const float* interleaved, std::size_t frames, std::vector<float>& out) {
  out.clear();
  while (frames > 0) {
    std::size_t n = std::min(frames, kChunkFrames);
    // Room for the chunk's share of output and what the converter released from before; when
    // it still has more, it takes less input and the loop comes round again.
    std::size_t olen = std::size_t(std::ceil(double(n) * ratio_)) + kChunkFrames;
    scratch_.resize(olen * channels_);
    std::size_t idone = 0, odone = 0;
    soxr_error_t error = soxr_process(soxr_, interleaved, n, &idone, scratch_.data(), olen, &odone);
    if (error != nullptr) fail(error);
    take(odone, out);
    interleaved += idone * channels_;
    frames -= idone;
  }
}

void Resampler::finish(std::vector<float>& out) {
  out.clear();
  std::size_t olen = 16384;
  scratch_.resize(olen * channels_);
  while (given_ < expected_) {
    std::size_t odone = 0;
    soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, scratch_.data(), olen, &odone);
    if (error != nullptr) fail(error);
    if (odone == 0) break;
    take(odone, out);
  }
  out.resize(out.size() + std::size_t(expected_ - given_) * channels_, 0.0f);
  given_ = expected_;
}

AudioBuffer resample_audio(const AudioBuffer& audio, uint32_t to_rate) {
  std::size_t frames = audio.frames();
  if (to_rate == audio.sample_rate || frames == 0) {
    AudioBuffer same = audio;
    same.sample_rate = to_rate;
    return same;
  }
  Resampler resampler(audio.channels, audio.sample_rate, to_rate, frames);
  AudioBuffer converted{{}, audio.channels == 0 ? 1 : audio.channels, to_rate, audio.bits};
  converted.samples.reserve(std::size_t(resampler.output_frames()) * converted.channels);
  std::vector<float> block;
  resampler.process(audio.samples.data(), frames, block);
  converted.samples.insert(converted.samples.end(), block.begin(), block.end());
  resampler.finish(block);
  converted.samples.insert(converted.samples.end(), block.begin(), block.end());
  return converted;
}

}  // namespace vellora
