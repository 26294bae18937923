#include "core/audio/loudness.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "core/base/cores.h"

namespace vellora {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
constexpr std::size_t kBlockFrames = 2048;
constexpr std::size_t kParallelFrames = 65536;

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

// The same for four samples at a time, one per lane: every lane adds its products in the
// scalar order and the maxima are taken with the scalar comparisons, so the result is the
// same to the bit, NaN and infinities included. MAXPD(a, b) is (a > b) ? a : b, so
// std::max(a, b), which is (a < b) ? b : a, is MAXPD(b, a). Multiplies and adds stay
// separate (no fused multiply-add), as in the scalar code.
__attribute__((target("avx"))) double interpolated_peak_avx(const double* x, std::size_t n, double peak) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d best = _mm256_set1_pd(peak);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* newest = x + i + 11;
    __m256d p0 = _mm256_setzero_pd(), p1 = p0, p2 = p0, p3 = p0;
    for (int k = 0; k < 12; ++k) {
      __m256d s = _mm256_loadu_pd(newest - k);
      p0 = _mm256_add_pd(p0, _mm256_mul_pd(_mm256_set1_pd(kPhase0[k]), s));
      p1 = _mm256_add_pd(p1, _mm256_mul_pd(_mm256_set1_pd(kPhase1[k]), s));
      p2 = _mm256_add_pd(p2, _mm256_mul_pd(_mm256_set1_pd(kPhase1[11 - k]), s));
      p3 = _mm256_add_pd(p3, _mm256_mul_pd(_mm256_set1_pd(kPhase0[11 - k]), s));
    }
    __m256d left = _mm256_max_pd(_mm256_andnot_pd(sign, p1), _mm256_andnot_pd(sign, p0));
    __m256d right = _mm256_max_pd(_mm256_andnot_pd(sign, p3), _mm256_andnot_pd(sign, p2));
    __m256d m = _mm256_max_pd(right, left);
    best = _mm256_max_pd(m, best);
  }
  // No lane holds a NaN (a NaN never passes `m > peak`), so the lanes combine in any order.
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, best);
  for (double lane : lanes) peak = std::max(peak, lane);
  return interpolated_peak_exact(x + i, n - i, peak);
}

bool have_avx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// The largest absolute value of x[0 .. n), NaN passed over; two lanes at a time.
double largest_magnitude(const double* x, std::size_t n) {
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128d largest = _mm_setzero_pd();
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) largest = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + i)), largest);
  double out = std::max(_mm_cvtsd_f64(largest), _mm_cvtsd_f64(_mm_unpackhi_pd(largest, largest)));
  for (; i < n; ++i) out = std::max(out, std::fabs(x[i]));
  return out;
}

// The largest absolute output of any phase for any sample in `x[11 .. 11 + n)`, each reading
// the 11 samples before it as history. NaN outputs are never larger. Stretches whose samples
// are too small to reach the peak so far are passed over: the result is the same, and most of
// a programme's samples lie well below its peak.
double interpolated_peak(const double* x, std::size_t n, double peak) {
  for (std::size_t start = 0; start < n; start += kPeakStretch) {
    std::size_t count = std::min(kPeakStretch, n - start);
    if (largest_magnitude(x + start, count + 11) * kPhaseGainBound <= peak) continue;
    peak = have_avx() ? interpolated_peak_avx(x + start, count, peak)
                      : interpolated_peak_exact(x + start, count, peak);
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

// A biquad's coefficients in both lanes of a register.
struct LanePair {
  __m128d b0, b1, b2, a1, a2;
};

// One direct-form-I step of a section in both lanes, y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2
// summed left to right as the scalar filter sums it; the histories move on by one.
inline __m128d section_step(const LanePair& c, __m128d x, __m128d& x1, __m128d& x2, __m128d& y1,
                            __m128d& y2) {
  __m128d y = _mm_sub_pd(
      _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c.b0, x), _mm_mul_pd(c.b1, x1)), _mm_mul_pd(c.b2, x2)),
                 _mm_mul_pd(c.a1, y1)),
      _mm_mul_pd(c.a2, y2));
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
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
  for (uint32_t c = 0; c < channels_; ++c) {
    if (state_[c].counted) counted_.push_back(c);
  }
}

void LoudnessMeter::add(const float* interleaved, std::size_t frames) {
  while (frames > 0) {
    std::size_t n = std::min(frames, kBlockFrames);
    add_loudness(interleaved, n);
    add_true_peak(interleaved, n, 0, channels_, widened_);
    interleaved += n * channels_;
    frames -= n;
  }
}

void LoudnessMeter::add_in_parallel(const float* interleaved, std::size_t frames, unsigned threads) {
  // The loudness pass and each channel's true peak touch separate state, and each is computed
  // exactly as `add` computes it: only the order in which they are done changes.
  const uint32_t peak_threads =
      oversample_ ? std::min<uint32_t>(channels_, threads > 1 ? threads - 1 : 0) : 0;
  auto loudness = [&] {
    for (std::size_t done = 0; done < frames; done += kBlockFrames) {
      add_loudness(interleaved + done * channels_, std::min(kBlockFrames, frames - done));
    }
  };
  auto peaks = [&](uint32_t first, uint32_t last) {
    std::vector<double> widened;
    for (std::size_t done = 0; done < frames; done += kBlockFrames) {
      add_true_peak(interleaved + done * channels_, std::min(kBlockFrames, frames - done), first, last,
                    widened);
    }
  };
  std::vector<std::thread> workers;
  uint32_t covered = 0;
  for (uint32_t t = 0; t < peak_threads; ++t) {
    uint32_t first = channels_ * t / peak_threads, last = channels_ * (t + 1) / peak_threads;
    try {
      workers.emplace_back(peaks, first, last);
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the rest is measured here
    }
    covered = last;
  }
  loudness();
  if (covered < channels_) peaks(covered, channels_);
  for (std::thread& worker : workers) worker.join();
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

// Two channels in the two lanes of one register: each lane does the scalar filter's operations
// in the scalar order (multiplies and adds kept apart), so the energies are the same to the bit.
// The pair's sample peak is taken on the way. With `Direct` (the pair is all that is counted)
// each frame's energy goes straight into the sub-block sums instead of into `energy`.
template <bool Direct>
void LoudnessMeter::filter_pair(const float* in, std::size_t frames, const uint32_t* which, double* energy) {
  ChannelState& a = state_[which[0]];
  ChannelState& b = state_[which[1]];
  auto lanes = [](const Biquad& q) {
    return LanePair{_mm_set1_pd(q.b0), _mm_set1_pd(q.b1), _mm_set1_pd(q.b2), _mm_set1_pd(q.a1),
                    _mm_set1_pd(q.a2)};
  };
  const LanePair shelf = lanes(shelf_), highpass = lanes(highpass_);
  const __m128d weight = _mm_set_pd(b.weight, a.weight);
  const __m128d sign = _mm_set1_pd(-0.0);
  __m128d x1 = _mm_set_pd(b.x1, a.x1), x2 = _mm_set_pd(b.x2, a.x2);
  __m128d y1 = _mm_set_pd(b.y1, a.y1), y2 = _mm_set_pd(b.y2, a.y2);
  __m128d z1 = _mm_set_pd(b.z1, a.z1), z2 = _mm_set_pd(b.z2, a.z2);
  __m128d w1 = _mm_set_pd(b.w1, a.w1), w2 = _mm_set_pd(b.w2, a.w2);
  __m128d peak = _mm_set1_pd(sample_peak_);
  double hop_sum = hop_sum_;
  uint64_t in_hop = in_hop_;
  const float* first = in + which[0];
  const float* second = in + which[1];
  for (std::size_t f = 0; f < frames; ++f) {
    __m128d v = _mm_set_pd(double(second[f * channels_]), double(first[f * channels_]));
    // (|v| > peak) ? |v| : peak, so a NaN is never the peak.
    peak = _mm_max_pd(_mm_andnot_pd(sign, v), peak);
    __m128d y = section_step(shelf, v, x1, x2, y1, y2);
    __m128d w = section_step(highpass, y, z1, z2, w1, w2);
    __m128d squares = _mm_mul_pd(_mm_mul_pd(weight, w), w);
    double sum = 0.0 + _mm_cvtsd_f64(squares);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(squares, squares));
    if constexpr (Direct) {
      // The energy array would hold 0 + sum: the same value goes into the sub-block.
      hop_sum += 0.0 + sum;
      if (++in_hop == hop_) {
        sub_blocks_.push_back(hop_sum);
        hop_sum = 0;
        in_hop = 0;
      }
    } else {
      energy[f] += sum;
    }
  }
  auto store = [](__m128d pair, double& low, double& high) {
    low = _mm_cvtsd_f64(pair);
    high = _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
  };
  store(x1, a.x1, b.x1);
  store(x2, a.x2, b.x2);
  store(y1, a.y1, b.y1);
  store(y2, a.y2, b.y2);
  store(z1, a.z1, b.z1);
  store(z2, a.z2, b.z2);
  store(w1, a.w1, b.w1);
  store(w2, a.w2, b.w2);
  double low, high;
  store(peak, low, high);
  sample_peak_ = std::max(low, high);
  if constexpr (Direct) {
    hop_sum_ = hop_sum;
    in_hop_ = in_hop;
  }
}

void LoudnessMeter::add_loudness(const float* in, std::size_t frames) {
  // Stereo, the common case, goes in one pass.
  if (channels_ == 2 && counted_.size() == 2) {
    filter_pair<true>(in, frames, counted_.data(), nullptr);
    return;
  }
  energy_.assign(frames, 0.0);
  std::size_t i = 0;
  for (; i + 2 <= counted_.size(); i += 2) filter_pair<false>(in, frames, &counted_[i], energy_.data());
  if (i < counted_.size()) filter<1>(in, frames, &counted_[i], energy_.data());
  // The sample peak of the channels no pair covered: the last counted one and any left out.
  for (uint32_t c = 0; c < channels_; ++c) {
    if (std::find(counted_.begin(), counted_.begin() + std::ptrdiff_t(i), c) !=
        counted_.begin() + std::ptrdiff_t(i))
      continue;
    double peak = sample_peak_;
    for (std::size_t f = 0; f < frames; ++f) {
      double a = std::fabs(double(in[f * channels_ + c]));
      if (a > peak) peak = a;
    }
    sample_peak_ = peak;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    hop_sum_ += energy_[f];
    if (++in_hop_ == hop_) {
      sub_blocks_.push_back(hop_sum_);
      hop_sum_ = 0;
      in_hop_ = 0;
    }
  }
}

void LoudnessMeter::add_true_peak(const float* in, std::size_t frames, uint32_t first, uint32_t last,
                                  std::vector<double>& widened) {
  if (!oversample_) return;
  widened.resize(frames + 11);
  for (uint32_t c = first; c < last; ++c) {
    ChannelState& st = state_[c];
    std::copy(st.history, st.history + 11, widened.begin());
    if (channels_ == 2) {
      // A constant stride, which the compiler turns into vector loads.
      for (std::size_t f = 0; f < frames; ++f) widened[11 + f] = in[2 * f + c];
    } else {
      for (std::size_t f = 0; f < frames; ++f) widened[11 + f] = in[f * channels_ + c];
    }
    st.true_peak = interpolated_peak(widened.data(), frames, st.true_peak);
    std::copy(widened.end() - 11, widened.end(), st.history);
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
  std::size_t frames = samples.size() / meter.channels();
  // Below about a second, starting threads costs more than it saves.
  if (frames >= kParallelFrames) {
    meter.add_in_parallel(samples.data(), frames, usable_cores());
  } else {
    meter.add(samples.data(), frames);
  }
  return meter.result();
}

}  // namespace vellora
