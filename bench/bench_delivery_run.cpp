// Whole deliveries against the floor. First one 5-minute 48 kHz/24 stereo source delivered as
// a single R128-normalised FLAC (or MP3) file, against the bare encoder on the same file:
// `flac -5` and `lame -b 320 -q 2` (LAME's quality 2, which deliveries use). Ours decodes,
// measures, normalises, measures the result, dithers, encodes and flushes the file to disk; the
// tools read and encode. Rounds alternate between ours and the tool and the best of each is
// kept; the ratio is ours ÷ tool (1.00 is the floor).
//
// Then 4 units, each a mix and 4 stems of 3 minutes at 48 kHz/24, to an R128 spec that makes a
// normalised WAV, FLAC and MP3 of every source (60 files, the sheets and a zip), against the
// same work done with ffmpeg in the same run: per source a loudnorm measuring pass, then a
// second pass with the measured values writing the three files. Prints wall time, the ratio
// (ffmpeg ÷ ours) and the run's peak memory. Asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "core/deliver/run.h"

namespace fs = std::filesystem;
using namespace vellora;
using vellora::bench::loudnorm_value;
using vellora::bench::q;
using vellora::bench::run;

namespace {

double wall(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Item r128_item(const char* label, DeliveryFormat format, std::optional<uint32_t> bits,
               std::optional<uint32_t> kbps) {
  LoudnessRule rule{-23.0, 0.5, -1.0, true};
  return Item{label, AppliesTo::All, format, 48000, bits, kbps, std::nullopt, rule};
}

RunContext context_for(const std::vector<Source>& sources, const fs::path& folder, std::vector<Item> items,
                       bool zip) {
  RunContext context;
  context.project_name = "Bench";
  context.client = "Client";
  context.spec = build_builtin_spec("bench", "Bench R128", "", std::move(items), zip);
  context.sources = sources;
  context.folder = folder;
  return context;
}

// The run in a child process, so its peak memory is its own: wall seconds and peak bytes.
std::pair<double, double> run_in_child(const RunContext& context) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0};
  pid_t pid = ::fork();
  if (pid == 0) {
    std::atomic<bool> stop{false};
    double took = wall([&] { render_delivery(context, "2025-01-01", stop, nullptr); });
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    double figures[2] = {took, double(usage.ru_maxrss) * 1024};
    if (::write(fds[1], figures, sizeof figures) != sizeof figures) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(fds[1]);
  double figures[2] = {0, 0};
  if (::read(fds[0], figures, sizeof figures) != sizeof figures) {
    std::fprintf(stderr, "bench_delivery_run: the run failed\n");
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return {figures[0], figures[1]};
}

std::string load_average() {
  std::string text = run("cut -d' ' -f1-3 /proc/loadavg");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

double children_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One source delivered as one file of `item`, against `tool` on the same source: the best wall
// time of each over `rounds` alternating rounds, and the processor time of that round (which a
// busy machine stretches less, though it counts every thread of ours).
void single_file(const char* what, const Source& source, const fs::path& dir, const Item& item,
                 const char* tool_name, const std::string& tool, int rounds) {
  std::pair<double, double> ours{1e30, 0}, reference{1e30, 0};
  auto keep_best = [](std::pair<double, double>& best, double took, double cpu) {
    if (took < best.first) best = {took, cpu};
  };
  for (int round = 0; round < rounds; ++round) {
    fs::path folder = dir / ("single-" + std::to_string(round));
    fs::create_directories(folder);
    double cpu = children_cpu();
    double took = run_in_child(context_for({source}, folder, {item}, false)).first;
    keep_best(ours, took, children_cpu() - cpu);
    fs::remove_all(folder);
    cpu = children_cpu();
    took = wall([&] { run(tool); });
    keep_best(reference, took, children_cpu() - cpu);
  }
  std::printf(
      "  %-5s wall ours %5.2f s  %-17s %5.2f s  ratio %4.2f | processor %5.2f s vs %5.2f s  ratio %4.2f"
      "  (load %s)\n",
      what, ours.first, tool_name, reference.first, ours.first / reference.first, ours.second,
      reference.second, ours.second / reference.second, load_average().c_str());
}

}  // namespace

// With the argument "single", only the single-file deliveries run; with "flac", only the FLAC one.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  fs::path dir = fs::temp_directory_path() / ("vellora-bench-delivery-" + std::to_string(::getpid()));
  fs::create_directories(dir / "in");

  fs::path single = dir / "in" / "Single.wav";
  run("sox -n -r 48000 -c 2 -b 24 " + q(single) +
      " synth 300 pinknoise synth 300 sine amod 0.1 40 fade 2 300 2 vol 0.5");
  Source one{single.string(), SourceKind::Mix, "Single", "01", std::nullopt};
  std::printf("one 5-minute source (48 kHz/24 stereo) to one R128 file, best of 3 (ratio: ours / tool):\n");
  single_file("FLAC", one, dir, r128_item("FLAC", DeliveryFormat::Flac, 24, std::nullopt), "flac -5",
              "flac -5 -f -s -o " + q(dir / "ref.flac") + " " + q(single), 3);
  if (only == "flac") {
    fs::remove_all(dir);
    return 0;
  }
  single_file("MP3", one, dir, r128_item("MP3", DeliveryFormat::Mp3, std::nullopt, 320), "lame -b 320 -q 2",
              "lame -b 320 -q 2 --silent " + q(single) + " " + q(dir / "ref.mp3"), 3);
  // LAME's own default quality (3) does less work than the quality 2 deliveries are made at.
  single_file("MP3", one, dir, r128_item("MP3", DeliveryFormat::Mp3, std::nullopt, 320), "lame -b 320",
              "lame -b 320 --silent " + q(single) + " " + q(dir / "ref.mp3"), 3);
  if (only == "single") {
    fs::remove_all(dir);
    return 0;
  }

  std::vector<Source> sources;
  const char* stems[] = {"Drums", "Bass", "Keys", "Vox"};
  for (int unit = 1; unit <= 4; ++unit) {
    std::string title = "Song " + std::to_string(unit);
    for (int k = 0; k < 5; ++k) {
      fs::path path = dir / "in" / (title + (k == 0 ? "" : std::string(" ") + stems[k - 1]) + ".wav");
      run("sox -n -r 48000 -c 2 -b 24 " + q(path) + " synth 180 pinknoise synth 180 sine amod " +
          std::to_string(0.1 + 0.05 * k) + " 40 fade 2 180 2 vol " + std::to_string(0.2 + 0.1 * k));
      Source s{path.string(), k == 0 ? SourceKind::Mix : SourceKind::Stem, title, "0" + std::to_string(unit),
               std::nullopt};
      if (k > 0) s.stem = stems[k - 1];
      sources.push_back(std::move(s));
    }
  }

  fs::create_directories(dir / "ours");
  auto [ours, peak] = run_in_child(context_for(sources, dir / "ours",
                                               {r128_item("WAV", DeliveryFormat::Wav, 24, std::nullopt),
                                                r128_item("FLAC", DeliveryFormat::Flac, 24, std::nullopt),
                                                r128_item("MP3", DeliveryFormat::Mp3, std::nullopt, 320)},
                                               true));

  fs::create_directories(dir / "ffmpeg");
  double ffmpeg = wall([&] {
    int n = 0;
    for (const Source& s : sources) {
      std::string report = run("ffmpeg -hide_banner -nostats -i " + q(s.path) +
                               " -af loudnorm=I=-23:TP=-1:LRA=20:print_format=json -f null - 2>&1");
      std::string filter =
          "loudnorm=I=-23:TP=-1:LRA=20:linear=true:measured_I=" + loudnorm_value(report, "input_i") +
          ":measured_TP=" + loudnorm_value(report, "input_tp") +
          ":measured_LRA=" + loudnorm_value(report, "input_lra") +
          ":measured_thresh=" + loudnorm_value(report, "input_thresh") + ",aresample=48000,asplit=3[a][b][c]";
      fs::path out = dir / "ffmpeg" / std::to_string(n++);
      run("ffmpeg -hide_banner -nostats -loglevel error -y -i " + q(s.path) + " -filter_complex '" + filter +
          "' -map '[a]' -c:a pcm_s24le " + q(out.string() + ".wav") +
          " -map '[b]' -c:a flac -sample_fmt s32 " + q(out.string() + ".flac") +
          " -map '[c]' -c:a libmp3lame -b:a 320k " + q(out.string() + ".mp3"));
    }
  });

  double decoded = 180.0 * 48000 * 2 * sizeof(float);
  std::printf(
      "delivery of 4 units (mix + 4 stems, 3 min, 48 kHz/24) to R128 as WAV + FLAC + MP3, 60 files\n");
  std::printf("  wall time   ours %7.2f s   ffmpeg two-pass loudnorm + encoders %7.2f s   ratio %5.2f\n",
              ours, ffmpeg, ffmpeg / ours);
  std::printf("  peak memory %.0f MB = %.2f x one decoded source (%.0f MB)\n", peak / 1e6, peak / decoded,
              decoded / 1e6);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
