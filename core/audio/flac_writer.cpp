#include "core/audio/flac_writer.h"

#include <FLAC/stream_encoder.h>
#include <endian.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/audio/pcm.h"
#include "core/base/error.h"
#include "core/base/md5.h"

// libFLAC exports this switch (its own tools use it) but leaves it out of the public header.
// Runs of a stream have no use for an MD5 of their own, and working one out costs about a
// tenth of the encoding. Weak: a libFLAC without it still encodes, working the MD5 out unused.
extern "C" __attribute__((weak)) FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder,
                                                                            FLAC__bool value);

namespace vellora {

namespace {

constexpr uint32_t kBlockFrames = 4096;
// libFLAC hands over one frame at a time (a few kilobytes); they reach the file in pieces of
// about this size instead.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
// Where the STREAMINFO block's fields lie in the file (after "fLaC" and the block's header).
constexpr uint64_t kFrameSizesAt = 12;
constexpr uint64_t kTotalSamplesAt = 21;
constexpr uint64_t kMd5At = 26;

// The settings of every encoder of a delivery, whether it encodes the stream or one run of it.
void configure(FLAC__StreamEncoder* flac, uint32_t channels, uint32_t sample_rate, uint32_t bits,
               uint64_t frames) {
  FLAC__stream_encoder_set_channels(flac, channels);
  FLAC__stream_encoder_set_bits_per_sample(flac, bits);
  FLAC__stream_encoder_set_sample_rate(flac, sample_rate);
  FLAC__stream_encoder_set_compression_level(flac, 5);
  FLAC__stream_encoder_set_blocksize(flac, kBlockFrames);
  FLAC__stream_encoder_set_total_samples_estimate(flac, frames);
}

// FLAC's header checksum: CRC-8, polynomial x^8 + x^2 + x + 1, starting from 0.
uint8_t crc8(const uint8_t* p, std::size_t n) {
  uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// FLAC's frame checksum: CRC-16, polynomial x^16 + x^15 + x^2 + 1, starting from 0.
constexpr uint16_t kCrc16Poly = 0x8005;

uint16_t crc16(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ kCrc16Poly : crc << 1);
  }
  return crc;
}

// a·b modulo the CRC-16 polynomial, both read as polynomials over GF(2).
uint16_t multiply_mod(uint16_t a, uint16_t b) {
  uint16_t r = 0;
  for (int i = 15; i >= 0; --i) {
    r = uint16_t((r & 0x8000) ? (r << 1) ^ kCrc16Poly : r << 1);
    if ((b >> i) & 1) r ^= a;
  }
  return r;
}

// x^n modulo the CRC-16 polynomial.
uint16_t x_power(uint64_t n) {
  uint16_t result = 1, square = 2;
  for (; n > 0; n >>= 1) {
    if (n & 1) result = multiply_mod(result, square);
    square = multiply_mod(square, square);
  }
  return result;
}

// A frame number as FLAC codes it, in the manner of UTF-8 (at most 36 bits).
std::size_t put_coded_number(uint64_t n, uint8_t* out) {
  if (n < 0x80) {
    out[0] = uint8_t(n);
    return 1;
  }
  // Two or more bytes hold 5·len + 1 bits.
  std::size_t len = 2;
  while (len < 7 && n >> (5 * len + 1) != 0) ++len;
  for (std::size_t i = len - 1; i > 0; --i) {
    out[i] = uint8_t(0x80 | (n & 0x3F));
    n >>= 6;
  }
  out[0] = uint8_t((0xFF00 >> len) | n);
  return len;
}

std::size_t coded_number_length(uint8_t first) {
  std::size_t len = 1;
  if (first & 0x80) {
    len = 0;
    while (len < 8 && (first << len) & 0x80) ++len;
  }
  return len;
}

void put_be(uint8_t* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out[bytes - 1 - i] = uint8_t(value >> (8 * i));
}

}  // namespace

void append_renumbered_frame(const uint8_t* frame, std::size_t size, uint64_t number, std::string& out) {
  // Sync and block strategy, block size and rate codes, channels and depth; then the number,
  // the block size and rate where their codes say they follow, and the header's CRC-8.
  const std::size_t number_at = 4;
  const std::size_t old_number = coded_number_length(frame[number_at]);
  const uint8_t size_code = frame[2] >> 4, rate_code = frame[2] & 0x0F;
  // Bytes after the number: block size codes 6 and 7 and rate codes 12 to 14 carry their value.
  static constexpr uint8_t kSizeBytes[16] = {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr uint8_t kRateBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 0};
  const std::size_t extra = kSizeBytes[size_code] + kRateBytes[rate_code];
  const std::size_t old_header = number_at + old_number + extra + 1;
  uint8_t header[32];
  std::copy(frame, frame + number_at, header);
  std::size_t at = number_at + put_coded_number(number, header + number_at);
  std::copy(frame + number_at + old_number, frame + number_at + old_number + extra, header + at);
  at += extra;
  header[at] = crc8(header, at);
  const std::size_t new_header = at + 1;
  // The frame's CRC-16 starts from 0 and ends unxored, so it is linear: for a header H and the
  // rest R, crc(H R) = crc(H)·x^(8|R|) + crc(R). Changing the header changes the CRC by the
  // change of crc(H) carried across R, which spares running the CRC over R again.
  const std::size_t rest = size - old_header - 2;
  const uint16_t old_crc = uint16_t(frame[size - 2] << 8 | frame[size - 1]);
  const uint16_t change = crc16(frame, old_header) ^ crc16(header, new_header);
  const uint16_t crc = old_crc ^ multiply_mod(change, x_power(8 * uint64_t(rest)));
  out.append(reinterpret_cast<const char*>(header), new_header);
  out.append(reinterpret_cast<const char*>(frame + old_header), rest);
  out.push_back(char(crc >> 8));
  out.push_back(char(crc & 0xFF));
}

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

// Runs of the stream encoded on threads of their own. The caller quantises the samples, adds
// them to the MD5 and hands over each whole run; a thread encodes it with an encoder of its own,
// numbers its frames as the stream's and, when the runs before it are in the file, writes it and
// any finished runs after it. At most two runs per thread wait or are being encoded, so memory
// stays bounded whatever the length.
struct FlacWriter::Parallel {
  struct Run {
    uint64_t index = 0;
    std::vector<int32_t> samples;  // interleaved
  };
  struct Encoded {
    std::string bytes;
    uint32_t min_frame = UINT32_MAX, max_frame = 0;
  };

  uint32_t channels = 0, rate = 0, bits = 0;
  uint64_t frames = 0;  // the length the stream header is started with
  OutputFile* file = nullptr;
  std::size_t in_flight_limit = 0;

  // The caller's side.
  Md5 md5;
  std::vector<int32_t> filling;
  std::vector<uint8_t> packed;
  uint64_t runs_given = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Run> waiting;
  std::map<uint64_t, Encoded> finished;  // encoded, waiting for the runs before them
  // Buffers of runs done with, used again so a long stream doesn't keep asking for fresh memory.
  std::vector<std::vector<int32_t>> spare_samples;
  std::vector<std::string> spare_bytes;
  uint64_t runs_written = 0;
  uint32_t min_frame = UINT32_MAX, max_frame = 0;
  std::exception_ptr failure;
  bool closing = false;
  std::vector<std::thread> threads;

  ~Parallel() {
    {
      std::lock_guard lock(mutex);
      closing = true;
      waiting.clear();
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: those there are do the work
      }
    }
    in_flight_limit = 2 * threads.size();
  }

  void add(const float* interleaved, std::size_t frames_in) {
    const std::size_t run_samples = kFlacChunkFrames * channels;
    std::size_t count = frames_in * channels;
    while (count > 0) {
      std::size_t n = std::min(count, run_samples - filling.size());
      std::size_t at = filling.size();
      filling.resize(at + n);
      quantise_samples(interleaved, filling.data() + at, n, bits);
      add_to_md5(filling.data() + at, n);
      interleaved += n;
      count -= n;
      if (filling.size() == run_samples) give();
    }
  }

  // The samples as FLAC's MD5 takes them: little-endian, in whole bytes, frame by frame. Each
  // sample is stored as four bytes and the next overwrites the fourth, a byte of slack at the end.
  void add_to_md5(const int32_t* samples, std::size_t count) {
    const std::size_t width = bits / 8;
    packed.resize(count * width + 2);
    uint8_t* p = packed.data();
    for (std::size_t i = 0; i < count; ++i, p += width) {
      uint32_t v = htole32(uint32_t(samples[i]));
      std::memcpy(p, &v, 4);
    }
    md5.update(packed.data(), count * width);
  }

  void give() {
    if (filling.empty()) return;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return runs_given - runs_written < in_flight_limit || failure; });
      if (failure) std::rethrow_exception(failure);
      waiting.push_back({runs_given++, std::move(filling)});
      filling = {};
      if (!spare_samples.empty()) {
        filling = std::move(spare_samples.back());
        spare_samples.pop_back();
      }
    }
    changed.notify_all();
    filling.clear();
    filling.reserve(kFlacChunkFrames * channels);
  }

  // Waits until every run given is in the file.
  void drain() {
    give();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return runs_written == runs_given || failure; });
    if (failure) std::rethrow_exception(failure);
  }

  void work() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return !waiting.empty() || closing; });
      if (closing) return;
      Run run = std::move(waiting.front());
      waiting.pop_front();
      Encoded encoded;
      if (!spare_bytes.empty()) {
        encoded.bytes = std::move(spare_bytes.back());
        spare_bytes.pop_back();
      }
      lock.unlock();
      std::exception_ptr failed;
      try {
        encode(run, encoded);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      run.samples.clear();
      spare_samples.push_back(std::move(run.samples));
      if (failed) {
        if (!failure) failure = failed;
        waiting.clear();
      } else if (!failure) {
        finished.emplace(run.index, std::move(encoded));
        write_ready();
      }
      changed.notify_all();
    }
  }

  // Writes the finished runs that come next in the stream; called with the lock held.
  void write_ready() {
    try {
      for (auto it = finished.begin(); it != finished.end() && it->first == runs_written;
           it = finished.erase(it)) {
        file->write(it->second.bytes);
        min_frame = std::min(min_frame, it->second.min_frame);
        max_frame = std::max(max_frame, it->second.max_frame);
        ++runs_written;
        it->second.bytes.clear();
        spare_bytes.push_back(std::move(it->second.bytes));
      }
    } catch (...) {
      failure = std::current_exception();
      waiting.clear();
    }
  }

  struct Capture {
    uint64_t first_frame = 0;
    bool keep_metadata = false;
    Encoded* out = nullptr;
    std::exception_ptr failure;
  };

  static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                 size_t bytes, uint32_t samples, uint32_t frame, void* self) {
    auto* c = static_cast<Capture*>(self);
    try {
      std::string& out = c->out->bytes;
      if (samples == 0) {
        // The stream's header, which only the first run's goes into the file.
        if (c->keep_metadata) out.append(reinterpret_cast<const char*>(buffer), bytes);
      } else {
        std::size_t before = out.size();
        append_renumbered_frame(buffer, bytes, c->first_frame + frame, out);
        auto size = uint32_t(out.size() - before);
        c->out->min_frame = std::min(c->out->min_frame, size);
        c->out->max_frame = std::max(c->out->max_frame, size);
      }
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    } catch (...) {
      c->failure = std::current_exception();
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
  }

  void encode(const Run& run, Encoded& encoded) const {
    struct Deleter {
      void operator()(FLAC__StreamEncoder* f) const { FLAC__stream_encoder_delete(f); }
    };
    std::unique_ptr<FLAC__StreamEncoder, Deleter> flac(FLAC__stream_encoder_new());
    if (!flac) throw Error("FLAC: the encoder couldn't start");
    // The first run's encoder writes the stream header, started as one encoder would start it.
    configure(flac.get(), channels, rate, bits, run.index == 0 ? frames : 0);
    // The MD5 is of the whole stream, which no run's encoder sees.
    if (FLAC__stream_encoder_set_do_md5 != nullptr) FLAC__stream_encoder_set_do_md5(flac.get(), false);
    encoded.bytes.reserve(run.samples.size() * bits / 8);
    Capture capture{run.index * (kFlacChunkFrames / kBlockFrames), run.index == 0, &encoded, nullptr};
    FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(flac.get(), &on_write, nullptr, nullptr, nullptr, &capture);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      if (capture.failure) std::rethrow_exception(capture.failure);
      throw Error(std::string("FLAC: ") + FLAC__StreamEncoderInitStatusString[status]);
    }
    bool ok = FLAC__stream_encoder_process_interleaved(flac.get(), run.samples.data(),
                                                       uint32_t(run.samples.size() / channels)) &&
              FLAC__stream_encoder_finish(flac.get());
    if (!ok) {
      if (capture.failure) std::rethrow_exception(capture.failure);
      throw Error("FLAC encoding failed: " +
                  std::string(FLAC__stream_encoder_get_resolved_state_string(flac.get())));
    }
  }

  // The stream header's figures, as one encoder leaves them when it finishes.
  void complete_header(uint64_t total) {
    std::array<uint8_t, 16> digest = md5.finish();
    uint8_t sizes[6];
    put_be(sizes, min_frame, 3);
    put_be(sizes + 3, max_frame, 3);
    file->write_at(kFrameSizesAt, sizes, sizeof sizes);
    if (total > (uint64_t(1) << 36)) total = 0;
    uint8_t samples[5];
    put_be(samples + 1, total, 4);
    samples[0] = uint8_t(((bits - 1) << 4) | ((total >> 32) & 0x0F));
    file->write_at(kTotalSamplesAt, samples, sizeof samples);
    file->write_at(kMd5At, digest.data(), digest.size());
  }
};

FlacWriter::FlacWriter(const std::filesystem::path& target, uint32_t channels, uint32_t sample_rate,
                       uint32_t depth, uint64_t frames, unsigned encoders)
    : channels_(channels), bits_(depth == 16 ? 16 : 24) {
  if (channels == 0 || channels > 8) {
    throw Error("FLAC: " + std::to_string(channels) + " channels can't be encoded (1 to 8)");
  }
  if (sample_rate > 96000) {
    throw Error("FLAC: a sample rate of " + std::to_string(sample_rate) +
                " Hz can't be encoded (96000 Hz at most)");
  }
  const uint64_t runs = (frames + kFlacChunkFrames - 1) / kFlacChunkFrames;
  if (encoders > 1 && runs >= 2) {
    file_ = std::make_unique<OutputFile>(target);
    parallel_ = std::make_unique<Parallel>();
    Parallel& p = *parallel_;
    p.channels = channels;
    p.rate = sample_rate;
    p.bits = bits_;
    p.frames = frames;
    p.file = file_.get();
    p.filling.reserve(kFlacChunkFrames * channels);
    p.start(unsigned(std::min<uint64_t>(encoders, runs)));
    if (!p.threads.empty()) return;
    parallel_.reset();  // no thread to be had: one encoder in the caller's thread
  }
  encoder_ = std::make_unique<Encoder>();
  encoder_->flac = FLAC__stream_encoder_new();
  if (encoder_->flac == nullptr) throw Error("FLAC: the encoder couldn't start");
  FLAC__StreamEncoder* flac = encoder_->flac;
  configure(flac, channels, sample_rate, bits_, frames);
  if (!file_) file_ = std::make_unique<OutputFile>(target);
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
  if (parallel_) {
    parallel_->add(interleaved, frames);
    frames_written_ += frames;
    return;
  }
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
  if (parallel_) {
    parallel_->drain();
    parallel_->complete_header(frames_written_);
  } else {
    if (!FLAC__stream_encoder_finish(encoder_->flac)) encoder_->fail("FLAC encoding failed: ");
    encoder_->write_pending();
  }
  if (frames_written_ > kBlockFrames && file_->size() >= 13) {
    uint8_t head[12];
    file_->read_at(0, head, sizeof head);
    if (head[0] == 'f' && head[1] == 'L' && head[2] == 'a' && head[3] == 'C') {
      file_->write_at(8, head + 10, 2);
    }
  }
  file_->commit();
}

void encode_flac(const std::filesystem::path& target, const AudioBuffer& audio, uint32_t depth,
                 unsigned encoders) {
  std::size_t frames = audio.frames();
  FlacWriter writer(target, audio.channels, audio.sample_rate, depth, frames, encoders);
  if (frames > 0) writer.write(audio.samples.data(), frames);
  writer.finish();
}

}  // namespace vellora
