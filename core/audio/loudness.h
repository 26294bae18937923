#pragma once
// Loudness and peak measurement after ITU-R BS.1770 and EBU R128: K-weighted integrated
// loudness with the absolute and relative gates, loudness range (EBU Tech 3342), true peak by
// four-times oversampling with the interpolation filter of BS.1770 Annex 2, and sample peak.
//
// The meter streams: feed it blocks of interleaved frames in order with `add`, read the
// figures with `result` at any point. It keeps one sum per 100 ms of audio and a few
// hundred bytes of filter state, never the samples, so a source of any length can be measured
// as it is decoded or rendered.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vellora {

// The four figures of one measurement, unrounded. A figure with no value is minus infinity
// (integrated loudness, true peak, sample peak) or 0 (range).
struct Loudness {
  double integrated = 0;   // LUFS
  double range = 0;        // LU
  double true_peak = 0;    // dBTP
  double sample_peak = 0;  // dBFS
};

// A streaming loudness and peak meter for one signal of fixed channel count and rate.
// With six or more channels the fourth (the LFE) is left out of loudness but counts for
// both peaks, and the fifth and sixth (the surrounds) weigh 1.41.
class LoudnessMeter {
 public:
  // A channel count of 0 counts as 1.
  LoudnessMeter(uint32_t channels, uint32_t sample_rate);

  // Measures `frames` more interleaved frames (frames × channels floats, full scale ±1.0).
  void add(const float* interleaved, std::size_t frames);

  // As `add`, with the loudness and the channels' true peaks measured side by side on up to
  // `threads` threads (fewer when the system gives fewer). The figures are the same.
  void add_in_parallel(const float* interleaved, std::size_t frames, unsigned threads);

  // The figures of everything added so far.
  Loudness result() const;

  uint32_t channels() const { return channels_; }

 private:
  struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  };
  struct ChannelState {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // shelf section
    double z1 = 0, z2 = 0, w1 = 0, w2 = 0;  // high-pass section
    double weight = 1.0;
    bool counted = true;
    // The last 11 samples, oldest first: the interpolator's history before the next block.
    double history[11] = {};
    double true_peak = 0;
  };

  void add_loudness(const float* interleaved, std::size_t frames);
  template <int N>
  void filter(const float* interleaved, std::size_t frames, const uint32_t* which, double* energy);
  template <bool Direct>
  void filter_pair(const float* interleaved, std::size_t frames, const uint32_t* which, double* energy);
  // The true peaks of channels first..last−1; `widened` is scratch of the caller's.
  void add_true_peak(const float* interleaved, std::size_t frames, uint32_t first, uint32_t last,
                     std::vector<double>& widened);

  uint32_t channels_;
  uint32_t rate_;
  bool oversample_;
  Biquad shelf_, highpass_;
  std::vector<ChannelState> state_;
  uint64_t hop_;
  uint64_t in_hop_ = 0;
  double hop_sum_ = 0;
  std::vector<double> sub_blocks_;  // one weighted sum of squares per 100 ms
  double sample_peak_ = 0;
  // Scratch of one block: filtered energy per frame, one channel widened with its history.
  std::vector<double> energy_;
  std::vector<double> widened_;
  std::vector<uint32_t> counted_;  // the channels that count for loudness
};

// Measures a whole interleaved signal. Samples after the last whole frame are ignored. A long
// signal is measured on as many threads as its channels and the usable cores allow.
Loudness measure_loudness(std::span<const float> samples, uint32_t channels, uint32_t sample_rate);

}  // namespace vellora
