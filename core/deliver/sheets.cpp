/*
 * Turns the results of a delivery run into a text sheet and a CSV, then packs both with the audio
 * into one zip beside the run's folder. The small helpers format single cells; the two text
 * builders assemble them without touching the disk, and the write functions do the file work.
 * write_delivery_sheets has to run before write_delivery_zip, because the zip reads both sheets
 * back from the folder under the same fixed names. Failures surface as exceptions, and the zip
 * step removes its temporary file before passing one on.
 */
#include "core/deliver/sheets.h"

#include <cmath>
#include <system_error>

#include "core/audio/output_file.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/deliver/render_item.h"
#include "core/formats/zip_writer.h"
#include "core/journal/file_io.h"

namespace vellora {

namespace {

namespace fs = std::filesystem;

// Counts decoded characters rather than bytes, so an accented letter of two bytes still takes one
// column in the table.
std::size_t chars(std::string_view text) {
  return utf8_decode(text).size();
}

// Puts the spaces after the text, which aligns it to the left. Text already at or over the width
// is returned whole, so a long value pushes the rest of its row to the right.
std::string pad_left(std::string_view text, std::size_t width) {
  std::size_t n = chars(text);
  return std::string(text) + std::string(n < width ? width - n : 0, ' ');
}

// Puts the spaces before the text, so figures with one decimal line up at their right edge.
std::string pad_right(std::string_view text, std::size_t width) {
  std::size_t n = chars(text);
  return std::string(n < width ? width - n : 0, ' ') + std::string(text);
}

// A bitrate decides first, then a bit depth; with neither, the bare format name is printed. A
// depth of 32 is shown as "32f", other depths as the plain number.
std::string format_column(const FileResult& f) {
  if (f.kbps) return "MP3 " + std::to_string(*f.kbps) + "k " + rate_text(f.sample_rate);
  if (f.bits) {
    return f.format + " " + rate_text(f.sample_rate) + "/" +
           (*f.bits == 32 ? "32f" : std::to_string(*f.bits));
  }
  return f.format;
}

std::string length_text(double seconds) {
  // Rounding comes before the split into minutes and seconds: 59.6 becomes 60 and prints "1:00",
  // not "0:60". Negative, infinite and NaN lengths become 0, since casting them to an unsigned
  // integer would be undefined. There is no hours part, so 3725 prints "62:05".
  double rounded = std::isfinite(seconds) && seconds > 0 ? std::round(seconds) : 0;
  auto whole = static_cast<uint64_t>(rounded);
  std::string s = std::to_string(whole % 60);
  return std::to_string(whole / 60) + ":" + (s.size() < 2 ? "0" + s : s);
}

// Joins the failed checks as "label: detail" with "; " between them; the result is empty when none
// failed.
std::string failure_text(const FileResult& f) {
  std::string out;
  for (const Check& c : f.checks) {
    if (c.ok) continue;
    if (!out.empty()) out += "; ";
    out += c.label + ": " + c.detail;
  }
  return out;
}

// Doubles inner quotes, so 5" mix becomes "5"" mix". Commas and line breaks in names stay inside
// their cell.
std::string csv_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A missing value leaves the cell empty, which keeps words such as the text sheet's "silent" out
// of a numeric column.
std::string optional_csv(const std::optional<double>& v) {
  return v ? shortest_number(*v) : "";
}

// Creates or truncates `path` and writes `text` in one go.
// Sheets appear whole or not at all, like the audio beside them; a failure names the sheet.
void write_plain(const fs::path& path, const std::string& text) {
  write_atomically(path, text);
}

}  // namespace

std::string delivery_sheet_text(const SheetContext& context, const std::vector<FileResult>& files) {
  // The first column is at least 10 wide and grows to the longest file name, so the names need a
  // full pass before the first row is laid out.
  std::size_t w = 10;
  for (const FileResult& f : files) w = std::max(w, chars(f.name));
  std::string out = context.project_name + " for " + context.client + "\n";
  out += context.spec_name + " \u00b7 revision " + std::to_string(context.revision) + " \u00b7 " +
         context.date + "\n\n";
  auto row = [&](std::string_view file, std::string_view format, std::string_view length,
                 std::string_view lufs, std::string_view lra, std::string_view dbtp,
                 std::string_view checks) {
    out += pad_left(file, w) + "  " + pad_left(format, 16) + " " + pad_right(length, 6) + "  " +
           pad_right(lufs, 6) + "  " + pad_right(lra, 5) + "  " + pad_right(dbtp, 6) + "  " +
           std::string(checks) + "\n";
  };
  row("File", "Format", "Length", "LUFS", "LRA", "dBTP", "Checks");
  for (const FileResult& f : files) {
    // No checks at all prints "-", so that a file nobody measured against a rule is not reported
    // as "OK".
    std::string checks = f.checks.empty() ? "-" : f.ok ? "OK" : failure_text(f);
    row(f.name, format_column(f), length_text(f.seconds),
        f.after.integrated ? one_decimal(*f.after.integrated) : "silent", one_decimal(f.after.range),
        f.after.true_peak ? one_decimal(*f.after.true_peak) : "-", checks);
  }
  out += "\nLoudness to ITU-R BS.1770-4 / EBU R128. Made with Vellora.\n";
  return out;
}

std::string delivery_csv_text(const std::vector<FileResult>& files) {
  std::string out =
      "file,item,title,format,sample_rate,bits,kbps,channels,seconds,lufs,lra,true_peak_dbtp,gain_db,ok,"
      "problems\n";
  for (const FileResult& f : files) {
    out += csv_quoted(f.name) + "," + csv_quoted(f.item) + "," + csv_quoted(f.title) + "," + f.format + "," +
           std::to_string(f.sample_rate) + "," + (f.bits ? std::to_string(*f.bits) : "") + "," +
           (f.kbps ? std::to_string(*f.kbps) : "") + "," + std::to_string(f.channels) + "," +
           shortest_number(f.seconds) + "," + optional_csv(f.after.integrated) + "," +
           shortest_number(f.after.range) + "," + optional_csv(f.after.true_peak) + "," +
           shortest_number(f.gain_db) + "," + (f.ok ? "true" : "false") + "," + csv_quoted(failure_text(f)) +
           "\n";
  }
  return out;
}

fs::path write_delivery_sheets(const fs::path& folder, const SheetContext& context,
                               const std::vector<FileResult>& files) {
  fs::path sheet = folder / "Delivery sheet.txt";
  write_plain(sheet, delivery_sheet_text(context, files));
  write_plain(folder / "Delivery sheet.csv", delivery_csv_text(files));
  return sheet;
}

fs::path write_delivery_zip(const fs::path& folder, const SheetContext& context,
                            const std::vector<FileResult>& files) {
  // The folder path must not end in a separator: the parent of "out/run/" is "out/run", which
  // would place the zip inside the folder.
  const fs::path parent = folder.parent_path();
  std::string base = sanitize_file_name(context.project_name + " - " + context.spec_name + " r" +
                                        std::to_string(context.revision));
  // The limit of 239 leaves 16 for what follows; the longest ending the loop below can add, "
  // (10000).zip", takes 12. Cutting can change how the name ends, so it is sanitized again.
  base = sanitize_file_name(shorten_utf8(base, 255 - 4 - 12));
  // The package is made inside the run's folder, so what a killed run leaves goes with that folder.
  const fs::path temp = folder / ("." + shorten_utf8(base, 200) + "." + random_hex(6) + ".zip.partial");
  try {
    ZipWriter zip(temp);
    ZipEntryOptions stored;
    stored.compress = false;
    for (const FileResult& f : files) zip.add_file(f.name, f.path, stored);
    ZipEntryOptions deflated;
    deflated.compress = true;
    deflated.level = 6;
    zip.add_file("Delivery sheet.txt", folder / "Delivery sheet.txt", deflated);
    zip.add_file("Delivery sheet.csv", folder / "Delivery sheet.csv", deflated);
    zip.finish();
    // The rename itself detects a taken name, so no other program can claim it between a check and
    // the move. Attempts run "base.zip", "base (2).zip", "base (3).zip" and so on; an error other
    // than a taken name ends the loop at once.
    for (int k = 1;; ++k) {
      fs::path target = parent / (k == 1 ? base + ".zip" : base + " (" + std::to_string(k) + ").zip");
      try {
        rename_noreplace(temp, target);
        return target;
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::file_exists || k >= 10000) throw Error(e.code().message());
      }
    }
  } catch (...) {
    // The error_code form of remove does not throw, so a failed cleanup can't replace the
    // exception being passed on.
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

}  // namespace vellora
