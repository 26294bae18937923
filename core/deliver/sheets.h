#pragma once
// The delivery sheets (a text report for people, a CSV for spreadsheets) and the zip package
// that a delivery run writes after its audio files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/deliver/results.h"

namespace vellora {

// What the sheets print about the run.
struct SheetContext {
  std::string project_name;
  std::string client;
  std::string spec_name;
  uint32_t revision = 1;
  std::string date;  // "%Y-%m-%d", local time
};

// The text of "Delivery sheet.txt": title lines, a fixed-width table and the footer.
std::string delivery_sheet_text(const SheetContext& context, const std::vector<FileResult>& files);
// The text of "Delivery sheet.csv".
std::string delivery_csv_text(const std::vector<FileResult>& files);

// Writes both sheets into `folder`; returns the text sheet's path.
std::filesystem::path write_delivery_sheets(const std::filesystem::path& folder, const SheetContext& context,
                                            const std::vector<FileResult>& files);

// Packs the audio files (stored) and the two sheets (deflated) of `folder` into
// "<project> - <spec> r<revision>.zip" beside it, with fixed 1980 times and rw-r--r--. The
// archive is written under a temporary name and then given its name; a taken name gets " (k)".
std::filesystem::path write_delivery_zip(const std::filesystem::path& folder, const SheetContext& context,
                                         const std::vector<FileResult>& files);

}  // namespace vellora
