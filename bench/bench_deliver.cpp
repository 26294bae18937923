// The delivery engine on a 10-minute stereo source, each figure against a reference tool
// doing the same work on the same file in the same run: loudness and true peak against
// ffmpeg's ebur128 filter, 44.1 to 48 kHz against sox at very high quality, and the whole
// R128 chain (decode, measure, normalise, WAV + FLAC + MP3) against ffmpeg's two-pass loudnorm
// with the same three encodes (LAME at quality 2 in both). The meter and the resampler are fed
// from the file block by block, as the tools read it. Prints processor seconds and ratios (reference time ÷
// ours) and the chain's peak memory against the decoded source; asserts nothing.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "core/audio/decode.h"
#include "core/audio/flac_writer.h"
#include "core/audio/loudness.h"
#include "core/audio/resample.h"
#include "core/deliver/render_chain.h"

namespace fs = std::filesystem;
using namespace vellora;
using vellora::bench::loudnorm_value;
using vellora::bench::q;
using vellora::bench::run;

namespace {

double cpu_now() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total +=
        double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Processor seconds (user and system, this process and the tools it ran) of `body`: on a
// shared machine these hold still where wall time follows the load.
double seconds(const std::function<void()>& body) {
  double start = cpu_now();
  body();
  return cpu_now() - start;
}

// Our whole chain for one source: decode, measure, then three normalised files.
void our_chain(const fs::path& source, const fs::path& out) {
  AudioBuffer audio = decode_audio(source);
  Loudness before = measure_loudness(audio.samples, audio.channels, audio.sample_rate);
  Gain gain = normalising_gain(before, -23.0, -1.0, true);
  for (auto [format, name] :
       {std::pair{OutputFormat::Wav, "ours.wav"}, std::pair{OutputFormat::Flac, "ours.flac"},
        std::pair{OutputFormat::Mp3, "ours.mp3"}}) {
    RenderSettings s;
    s.format = format;
    s.gain_db = gain.db;
    s.sample_rate = output_sample_rate(format, 48000, audio.sample_rate);
    if (auto depth = output_depth(format, 24, audio.bits)) s.depth = *depth;
    s.dither = needs_dither(format, s.depth, gain.db, s.sample_rate != audio.sample_rate, audio.bits);
    render_to_file(audio, s, out / name);
  }
}

// Reads `path` in blocks, as the reference tools do, handing each block to `take`.
void stream_file(const fs::path& path, const std::function<void(const float*, std::size_t)>& take,
                 const std::function<void(const SF_INFO&)>& start) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return;
  start(info);
  std::vector<float> block(4096 * std::size_t(info.channels));
  sf_count_t got;
  while ((got = sf_readf_float(file, block.data(), 4096)) > 0) take(block.data(), std::size_t(got));
  sf_close(file);
}

// The chain in a child process, so its peak memory is its own: seconds and peak bytes.
std::pair<double, double> chain_in_child(const fs::path& source, const fs::path& out) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0};
  pid_t pid = ::fork();
  if (pid == 0) {
    double took = seconds([&] { our_chain(source, out); });
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    double figures[2] = {took, double(usage.ru_maxrss) * 1024};
    if (::write(fds[1], figures, sizeof figures) != sizeof figures) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(fds[1]);
  double figures[2] = {0, 0};
  if (::read(fds[0], figures, sizeof figures) != sizeof figures)
    std::fprintf(stderr, "bench_deliver: chain failed\n");
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return {figures[0], figures[1]};
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("vellora-bench-deliver-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path src48 = dir / "source48.wav", src44 = dir / "source44.wav";
  // Ten minutes of faded-in pink noise with a slow tremolo, so loudness and range vary.
  std::string synth = " synth 600 pinknoise synth 600 sine amod 0.1 40 fade 2 600 2 vol 0.5";
  run("sox -n -r 48000 -c 2 -b 24 " + q(src48) + synth);
  run("sox -n -r 44100 -c 2 -b 24 " + q(src44) + synth);

  // The chain first, while this process is still small.
  auto [ours_chain, peak] = chain_in_child(src48, dir);
  double ffmpeg_chain = seconds([&] {
    std::string report = run("ffmpeg -hide_banner -nostats -i " + q(src48) +
                             " -af loudnorm=I=-23:TP=-1:print_format=json -f null - 2>&1");
    std::string filter = "loudnorm=I=-23:TP=-1:linear=true:measured_I=" + loudnorm_value(report, "input_i") +
                         ":measured_TP=" + loudnorm_value(report, "input_tp") +
                         ":measured_LRA=" + loudnorm_value(report, "input_lra") +
                         ":measured_thresh=" + loudnorm_value(report, "input_thresh") +
                         ",aresample=48000,asplit=3[a][b][c]";
    run("ffmpeg -hide_banner -nostats -y -i " + q(src48) + " -filter_complex '" + filter + "'" +
        " -map '[a]' -c:a pcm_s24le " + q(dir / "ref.wav") + " -map '[b]' -c:a flac -sample_fmt s32 " +
        q(dir / "ref.flac") + " -map '[c]' -c:a libmp3lame -b:a 320k -compression_level 2 " +
        q(dir / "ref.mp3") + " 2>/dev/null");
  });

  // The meter and the resampler streamed from the file, as the tools stream it.
  std::unique_ptr<LoudnessMeter> meter;
  double ours_meter = seconds([&] {
    stream_file(
        src48, [&](const float* block, std::size_t frames) { meter->add(block, frames); },
        [&](const SF_INFO& info) {
          meter = std::make_unique<LoudnessMeter>(info.channels, info.samplerate);
        });
    meter->result();
  });
  double ffmpeg_meter = seconds([&] {
    run("ffmpeg -hide_banner -nostats -i " + q(src48) +
        " -af ebur128=peak=true:framelog=verbose -f null - 2>&1");
  });

  std::unique_ptr<Resampler> resampler;
  double ours_rate = seconds([&] {
    std::vector<float> out;
    stream_file(
        src44, [&](const float* block, std::size_t frames) { resampler->process(block, frames, out); },
        [&](const SF_INFO& info) {
          resampler = std::make_unique<Resampler>(info.channels, info.samplerate, 48000, info.frames);
        });
    resampler->finish(out);
  });
  double sox_rate = seconds([&] { run("sox " + q(src44) + " -e floating-point -b 32 -n rate -v 48000"); });
  double decoded_bytes = 600.0 * 48000 * 2 * sizeof(float);

  // FLAC at level 5 from the 44.1 kHz source: the encoder alone on the decoded audio, and the
  // whole rendering of a delivered FLAC (decode, meter the output, encode), against flac -5.
  double ours_flac = 0, ours_flac_render = 0;
  {
    AudioBuffer audio = decode_audio(src44);
    ours_flac = seconds([&] { encode_flac(dir / "ours44.flac", audio, 24); });
  }
  ours_flac_render = seconds([&] {
    AudioBuffer audio = decode_audio(src44);
    RenderSettings s;
    s.format = OutputFormat::Flac;
    s.sample_rate = audio.sample_rate;
    if (auto depth = output_depth(OutputFormat::Flac, 24, audio.bits)) s.depth = *depth;
    render_to_file(audio, s, dir / "render44.flac");
  });
  double flac_tool = seconds([&] { run("flac -5 -f -s -o " + q(dir / "ref44.flac") + " " + q(src44)); });

  std::printf(
      "10 min, 48 kHz stereo 24-bit source; processor seconds (reference ÷ ours, above 1 is faster):\n");
  std::printf("  loudness + true peak   ours %6.2f s  ffmpeg ebur128    %6.2f s  ratio %5.2f\n", ours_meter,
              ffmpeg_meter, ffmpeg_meter / ours_meter);
  std::printf("  44.1 -> 48 kHz         ours %6.2f s  sox rate -v       %6.2f s  ratio %5.2f\n", ours_rate,
              sox_rate, sox_rate / ours_rate);
  std::printf("  R128 to WAV+FLAC+MP3   ours %6.2f s  ffmpeg loudnorm x2 %6.2f s  ratio %5.2f\n", ours_chain,
              ffmpeg_chain, ffmpeg_chain / ours_chain);
  std::printf("  FLAC -5, 44.1 kHz      ours %6.2f s  flac -5           %6.2f s  ratio %5.2f\n", ours_flac,
              flac_tool, flac_tool / ours_flac);
  std::printf("  decode, meter, FLAC    ours %6.2f s  flac -5           %6.2f s  ratio %5.2f\n",
              ours_flac_render, flac_tool, flac_tool / ours_flac_render);
  std::printf("  chain peak memory %.0f MB = %.2f x the decoded source (%.0f MB)\n", peak / 1e6,
              peak / decoded_bytes, decoded_bytes / 1e6);
  fs::remove_all(dir);
  return 0;
}
