// The embedded-path scanner on a 200 MB generated session-like blob, against reading
// the same bytes from a file.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "core/parse/dispatch.h"
#include "core/parse/string_scan.h"

namespace {

// Builds one in-memory blob of session-like bytes, writes it to a temporary file and times three
// jobs over it: reading the file back, scanning for media paths and scanning for folders. Both
// scans work on the in-memory copy, so their times contain no file access. Each job runs three
// times and the fastest run counts, and the read time is the yardstick both scans are divided by.
constexpr size_t kBlobBytes = 200u << 20;

// Pairs each byte with a zero high byte, which is valid little-endian UTF-16 for ASCII text only.
void append_utf16(std::string& out, std::string_view text) {
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
}

// Binary session data as DAWs write it: little-endian numbers, runs of zeros, short
// chunk tags and names, random-looking payload, and now and then a media path in
// 8-bit or UTF-16 text.
std::string make_blob() {
  // The fixed seed gives the same blob on every run, so figures from different runs compare.
  std::mt19937_64 rng(42);
  std::string blob;
  // The slack holds the last record's overshoot (the longest is 215 zeros), so the blob never
  // reallocates.
  blob.reserve(kBlobBytes + 4096);
  const char* names[] = {"Kick 01", "Snare_take3", "Vox Lead.comp", "Bass DI", "Pad long", "Room L"};
  const char* exts[] = {"wav", "aif", "flac", "WAV", "mp3", "txt"};
  size_t n = 0;
  while (blob.size() < kBlobBytes) {
    uint64_t r = rng();
    // The low three bits pick the record, so zeros and small numbers each take 2 in 8; the picks
    // inside a record use higher bits of the same draw.
    switch (r % 8) {
      case 0:
      case 1:
        blob.append(16 + (r >> 8) % 200, '\0');
        break;
      case 2:
      case 3:
        for (int i = 0; i < 32; ++i) {
          // Values below 100000 (0x186A0) leave the top byte zero, so zeros are scattered among
          // the data.
          uint32_t v = static_cast<uint32_t>(rng() % 100000);
          blob.append(reinterpret_cast<const char*>(&v), 4);
        }
        break;
      case 4:
        for (int i = 0; i < 16; ++i) {
          uint64_t v = rng();
          blob.append(reinterpret_cast<const char*>(&v), 8);
        }
        break;
      case 5:
        blob.append("CHNK\x01\0\0\0Track ");
        blob.append(std::to_string(n++ % 512));
        blob.push_back('\0');
        break;
      case 6: {
        // At most 97 x 6 x 6 = 3,492 different paths can arise, so a blob this size repeats them
        // many times.
        std::string path = "/Users/producer/Music/Project " + std::to_string(n % 97) + "/Audio/" +
                           names[(r >> 8) % 6] + "." + exts[(r >> 16) % 6];
        if ((r >> 24) % 2)
          append_utf16(blob, path);
        else
          blob.append(path);
        // A single zero byte ends both encodings, so later records may start at odd offsets,
        // UTF-16 ones included.
        blob.push_back('\0');
        break;
      }
      default:
        blob.append("float 0.5 gain.level 1.000 pan.center ");
        break;
    }
  }
  // Cuts the overshoot, possibly in the middle of a record.
  blob.resize(kBlobBytes);
  return blob;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::string blob = make_blob();
  auto file = std::filesystem::temp_directory_path() / ("vellora-bench-scan-" + std::to_string(getpid()));
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out || std::fwrite(blob.data(), 1, blob.size(), out) != blob.size()) return 1;
    // Closing flushes the buffered bytes, which the size check after each read relies on.
    std::fclose(out);
  }
  const double mb = static_cast<double>(blob.size()) / 1e6;

  // Reading: the best of three, so the page cache is warm as it is for the scan.
  double read_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string bytes = vellora::read_session_bytes(file.string(), "reading ");
    read_s = std::min(read_s, seconds_since(start));
    if (bytes.size() != blob.size()) return 1;
  }
  std::filesystem::remove(file);

  double scan_s = 1e9;
  size_t found = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The time includes freeing the result, as the temporary dies within this statement.
    found = vellora::scan_bytes_for_paths(blob, vellora::MediaKinds::audio).size();
    scan_s = std::min(scan_s, seconds_since(start));
  }
  double folders_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    vellora::find_embedded_folders(blob);
    folders_s = std::min(folders_s, seconds_since(start));
  }

  std::printf("blob: %.0f MB of generated session-like bytes, %zu distinct media paths found\n", mb, found);
  std::printf("read file:              %8.1f MB/s\n", mb / read_s);
  // With a read of 0.1 s and a scan of 0.2 s this prints about 1048.6 MB/s and 2.00x.
  std::printf("scan_bytes_for_paths:   %8.1f MB/s  (%.2fx the time of reading)\n", mb / scan_s,
              scan_s / read_s);
  std::printf("find_embedded_folders:  %8.1f MB/s  (%.2fx the time of reading)\n", mb / folders_s,
              folders_s / read_s);
  return 0;
}
