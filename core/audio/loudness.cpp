#include "core/audio/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellora {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
constexpr std::size_t kBlockFrames = 2048;

// The interpolator of BS.1770 Annex 2: 48 taps as four phases of 12, each phase applied to
// the 12 latest samples with the newest first. Phases 2 and 3 are phases 1 and 0 reversed.
constexpr double kPhase0[12] = {0.0017089843750,  0.0109863281250,  -0.0196533203125, 0.0332031250000,
                                -0.0594482421875, 0.1373291015625,  0.9721679687500,  -0.1022949218750,
                                0.0476074218750,  -0.0266113281250, 0.0148925781250,  -0.0083007812500};
constexpr double kPhase1[12] = {-0.0291748046875, 0.0292968750000,  -0.0517578125000, 0.0891113281250,
                                -0.1665039062500, 0.4650878906250,  0.7797851562500,  -0.2003173828125,
                                0.1015625000000,  -0.0582275390625, 0.0330810546875,  -0.0189208984375};

// No phase's output can exceed this many times the largest absolute sample in its window
// (the largest sum of absolute taps of a phase, rounded up).
constexpr double kPhaseGainBound = 2.03;
constexpr std::size_t kPeakStretch = 64;

double interpolated_peak_exact(const double* x, std::size_t n, double peak) {
  for (std::size_t i = 0; i < n; ++i) {
    const double* newest = x + i + 11;
    double p0 = 0, p1 = 0, p2 = 0, p3 = 0;
    for (int k = 0; k < 12; ++k) {
      double s = newest[-k];
      p0 += kPhase0[k] * s;
      p1 += kPhase1[k] * s;
      p2 += kPhase1[11 - k] * s;
      p3 += kPhase0[11 - k] * s;
    }
    double m = std::max(std::max(std::fabs(p0), std::fabs(p1)), std::max(std::fabs(p2), std::fabs(p3)));
    if (m > peak) peak = m;
  }
  return peak;
}

// The largest absolute output of any phase for any sample in `x[11 .. 11 + n)`, each reading
// the 11 samples before it as history. NaN outputs are never larger. Stretches whose samples
// are too small to reach the peak so far are passed over: the result is the same, and most of
// a programme's samples lie well below its peak.
double interpolated_peak(const double* x, std::size_t n, double peak) {
  for (std::size_t start = 0; start < n; start += kPeakStretch) {
    std::size_t count = std::min(kPeakStretch, n - start);
    double largest = 0;
    for (std::size_t i = start; i < start + count + 11; ++i) largest = std::max(largest, std::fabs(x[i]));
    if (largest * kPhaseGainBound <= peak) continue;
    peak = interpolated_peak_exact(x + start, count, peak);
  }
  return peak;
}

double block_loudness(double z) {
  return -0.691 + 10 * std::log10(z);
}

// The blocks (mean squares) that the absolute gate at -70 LUFS and then the relative gate
// `relative_offset` LU below the loudness of the absolutely gated blocks keep.
std::vector<double> gated(const std::vector<double>& z, double relative_offset) {
  std::vector<double> kept;
  double sum = 0;
  for (double v : z) {
    if (v > 0 && block_loudness(v) > -70) {
      kept.push_back(v);
      sum += v;
    }
  }
  if (kept.empty()) return kept;
  double threshold = block_loudness(sum / double(kept.size())) + relative_offset;
  std::erase_if(kept, [&](double v) { return !(block_loudness(v) > threshold); });
  return kept;
}

// Mean squares of the blocks of `n` consecutive sub-blocks, one block per sub-block step.
std::vector<double> blocks(const std::vector<double>& sub_blocks, std::size_t n, uint64_t hop) {
  std::vector<double> z;
  if (sub_blocks.size() < n) return z;
  z.reserve(sub_blocks.size() - n + 1);
  double scale = 1.0 / (double(n) * double(hop));
  for (std::size_t i = 0; i + n <= sub_blocks.size(); ++i) {
    double sum = 0;
    for (std::size_t j = i; j < i + n; ++j) sum += sub_blocks[j];
    z.push_back(sum * scale);
  }
  return z;
}

double to_db(double linear) {
  return linear > 0 ? 20 * std::log10(linear) : kMinusInf;
}

}  // namespace

LoudnessMeter::LoudnessMeter(uint32_t channels, uint32_t sample_rate)
    : channels_(channels == 0 ? 1 : channels), rate_(sample_rate), oversample_(sample_rate < 176400) {
  double fs = sample_rate;
  {
    double k = std::tan(M_PI * 1681.974450955533 / fs);
    double q = 0.7071752369554196, vh = 1.5848647011308556, vb = 1.2587209302325617;
    double a0 = 1 + k / q + k * k;
    shelf_ = {(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
              2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  }
  {
    double k = std::tan(M_PI * 38.13547087602444 / fs);
    double q = 0.5003270373238773;
    double a0 = 1 + k / q + k * k;
    highpass_ = {1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
  }
  state_.resize(channels_);
  // BS.1770 weights the surround channels by 1.41: the fifth and sixth of 5.1 (the fourth, the
  // LFE, is left out), and the fourth and fifth of 5.0 (L R C Ls Rs).
  if (channels_ >= 6) {
    state_[3].counted = false;
    state_[4].weight = 1.41;
    state_[5].weight = 1.41;
  } else if (channels_ == 5) {
    state_[3].weight = 1.41;
    state_[4].weight = 1.41;
  }
  hop_ = std::max<uint64_t>(1, uint64_t(std::llround(0.1 * fs)));
}

void LoudnessMeter::add(const float* interleaved, std::size_t frames) {
  while (frames > 0) {
    std::size_t n = std::min(frames, kBlockFrames);
    add_loudness(interleaved, n);
    add_true_peak(interleaved, n);
    interleaved += n * channels_;
    frames -= n;
  }
}

// Runs the K-weighting of N channels side by side (their recursions are independent, so the
// processor overlaps them) and adds each frame's weighted energy to `energy`.
template <int N>
void LoudnessMeter::filter(const float* in, std::size_t frames, const uint32_t* which, double* energy) {
  const Biquad s = shelf_, h = highpass_;
  double x1[N], x2[N], y1[N], y2[N], z1[N], z2[N], w1[N], w2[N], weight[N];
  for (int j = 0; j < N; ++j) {
    const ChannelState& st = state_[which[j]];
    x1[j] = st.x1, x2[j] = st.x2, y1[j] = st.y1, y2[j] = st.y2;
    z1[j] = st.z1, z2[j] = st.z2, w1[j] = st.w1, w2[j] = st.w2, weight[j] = st.weight;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int j = 0; j < N; ++j) {
      double v = in[f * channels_ + which[j]];
      double y = s.b0 * v + s.b1 * x1[j] + s.b2 * x2[j] - s.a1 * y1[j] - s.a2 * y2[j];
      x2[j] = x1[j];
      x1[j] = v;
      y2[j] = y1[j];
      y1[j] = y;
      double w = h.b0 * y + h.b1 * z1[j] + h.b2 * z2[j] - h.a1 * w1[j] - h.a2 * w2[j];
      z2[j] = z1[j];
      z1[j] = y;
      w2[j] = w1[j];
      w1[j] = w;
      sum += weight[j] * w * w;
    }
    energy[f] += sum;
  }
  for (int j = 0; j < N; ++j) {
    ChannelState& st = state_[which[j]];
    st.x1 = x1[j], st.x2 = x2[j], st.y1 = y1[j], st.y2 = y2[j];
    st.z1 = z1[j], st.z2 = z2[j], st.w1 = w1[j], st.w2 = w2[j];
  }
}

void LoudnessMeter::add_loudness(const float* in, std::size_t frames) {
  energy_.assign(frames, 0.0);
  for (uint32_t c = 0; c < channels_; ++c) {
    double peak = sample_peak_;
    for (std::size_t f = 0; f < frames; ++f) {
      double a = std::fabs(double(in[f * channels_ + c]));
      if (a > peak) peak = a;
    }
    sample_peak_ = peak;
  }
  counted_.clear();
  for (uint32_t c = 0; c < channels_; ++c) {
    if (state_[c].counted) counted_.push_back(c);
  }
  std::size_t i = 0;
  for (; i + 2 <= counted_.size(); i += 2) filter<2>(in, frames, &counted_[i], energy_.data());
  if (i < counted_.size()) filter<1>(in, frames, &counted_[i], energy_.data());
  for (std::size_t f = 0; f < frames; ++f) {
    hop_sum_ += energy_[f];
    if (++in_hop_ == hop_) {
      sub_blocks_.push_back(hop_sum_);
      hop_sum_ = 0;
      in_hop_ = 0;
    }
  }
}

void LoudnessMeter::add_true_peak(const float* in, std::size_t frames) {
  if (!oversample_) return;
  widened_.resize(frames + 11);
  for (uint32_t c = 0; c < channels_; ++c) {
    ChannelState& st = state_[c];
    std::copy(st.history, st.history + 11, widened_.begin());
    for (std::size_t f = 0; f < frames; ++f) widened_[11 + f] = in[f * channels_ + c];
    st.true_peak = interpolated_peak(widened_.data(), frames, st.true_peak);
    std::copy(widened_.end() - 11, widened_.end(), st.history);
  }
}

Loudness LoudnessMeter::result() const {
  Loudness out;
  std::vector<double> kept = gated(blocks(sub_blocks_, 4, hop_), -10);
  if (kept.empty()) {
    out.integrated = kMinusInf;
  } else {
    double sum = 0;
    for (double v : kept) sum += v;
    out.integrated = block_loudness(sum / double(kept.size()));
  }

  std::vector<double> levels = gated(blocks(sub_blocks_, 30, hop_), -20);
  for (double& v : levels) v = block_loudness(v);
  std::sort(levels.begin(), levels.end());
  out.range = 0;
  if (levels.size() > 1) {
    double last = double(levels.size() - 1);
    out.range =
        levels[std::size_t(std::llround(0.95 * last))] - levels[std::size_t(std::llround(0.10 * last))];
  }

  double true_peak = sample_peak_;
  if (oversample_) {
    for (const ChannelState& st : state_) true_peak = std::max(true_peak, st.true_peak);
  }
  out.sample_peak = to_db(sample_peak_);
  out.true_peak = to_db(true_peak);
  return out;
}

Loudness measure_loudness(std::span<const float> samples, uint32_t channels, uint32_t sample_rate) {
  LoudnessMeter meter(channels, sample_rate);
  meter.add(samples.data(), samples.size() / meter.channels());
  return meter.result();
}

}  // namespace vellora
