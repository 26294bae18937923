#pragma once
// Shared helpers of the conversion tests: small WAV files, archive entries, and checking
// written DAWproject documents with xmllint.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/zip_reader.h"
#include "support/temp_dir.h"

namespace vellora::test {

// A 16-bit PCM WAV file of silence.
inline void write_wav(const std::filesystem::path& path, uint16_t channels, uint32_t rate, uint32_t frames) {
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  uint32_t data = frames * channels * 2u;
  std::string out = "RIFF";
  le(out, 36 + data, 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, channels, 2);
  le(out, rate, 4);
  le(out, rate * channels * 2u, 4);
  le(out, channels * 2u, 2);
  le(out, 16, 2);
  out += "data";
  le(out, data, 4);
  out.append(data, '\0');
  write_file(path, out);
}

// The entry names of an archive, in the order stored, and one entry's bytes.
inline std::vector<std::string> zip_entry_names(const std::filesystem::path& archive) {
  std::vector<std::string> names;
  for_each_zip_member(archive, {}, [&](const std::string& name, std::string_view) { names.push_back(name); });
  return names;
}

inline std::string zip_entry(const std::filesystem::path& archive, const std::string& wanted) {
  std::string found;
  for_each_zip_member(archive, {}, [&](const std::string& name, std::string_view content) {
    if (name == wanted) found = std::string(content);
  });
  return found;
}

// The published DAWproject schemas, when they are present beside the fixtures.
inline std::filesystem::path dawproject_schema_folder() {
  return std::filesystem::path(VELLORA_SOURCE_DIR) / "tests" / "fixtures" / "dawproject" / "schema";
}

// The stable schema predates the clip's "enable" attribute, which the format's later
// revisions define and which the writer puts on muted clips only; xmllint's complaint about
// it is the one expected difference.
inline bool expected_schema_gap(std::string_view line) {
  return line.find("Element 'Clip', attribute 'enable': The attribute 'enable' is not allowed.") !=
             std::string_view::npos ||
         line.ends_with(" fails to validate");
}

// xmllint's verdict on a document: empty when it is well-formed and, where the published
// schema is present, valid against `schema` ("Project.xsd" or "MetaData.xsd").
inline std::string xmllint_problems(const std::string& document, const std::string& schema) {
  TempDir dir;
  write_file(dir / "doc.xml", document);
  std::filesystem::path xsd = dawproject_schema_folder() / schema;
  std::string command = "xmllint --noout ";
  if (std::filesystem::exists(xsd)) command += "--schema '" + xsd.string() + "' ";
  command += "'" + (dir / "doc.xml").string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "xmllint could not be started";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  if (status == 0) return "";
  if (output.empty()) return "xmllint failed";
  bool only_the_gap = true;
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + at, end - at);
    if (!expected_schema_gap(line)) only_the_gap = false;
    at = end + 1;
  }
  // Ill-formed XML never reaches validation, so "fails to validate" alone means the gap.
  return only_the_gap && output.find(" fails to validate") != std::string::npos ? "" : output;
}

// Checks both documents of a written archive.
inline std::string dawproject_problems(const std::filesystem::path& archive) {
  return xmllint_problems(zip_entry(archive, "project.xml"), "Project.xsd") +
         xmllint_problems(zip_entry(archive, "metadata.xml"), "MetaData.xsd");
}

}  // namespace vellora::test
