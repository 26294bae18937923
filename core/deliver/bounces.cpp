#include "core/deliver/bounces.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/audio/audio_header.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/deliver/run.h"

namespace vellora {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 32> kFillerWords = {
    "the",   "and",     "a",    "of",    "mix",  "final", "master", "mastered", "rough", "bounce", "stem",
    "stems", "version", "edit", "new",   "copy", "wav",   "mp3",    "audio",    "track", "song",   "take",
    "print", "export",  "file", "files", "from", "for",   "with",   "v",        "vs",    "alt"};
constexpr std::array<std::string_view, 7> kAudioExtensions = {".wav", ".aif", ".aiff", ".flac",
                                                              ".mp3", ".bwf", ".rf64"};
constexpr std::array<std::string_view, 6> kUnitBounceFolders = {"Renders", "Bounces",        "Bounced Files",
                                                                "Mixdown", "Rendered Files", "Exports"};
constexpr std::array<std::string_view, 5> kBounceFolderWords = {"bounce", "mix", "render", "print", "export"};
// A file directly inside a searched folder is at level 1.
constexpr int kMaxLevel = 3;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_directory_following(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_audio_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  std::string lower = to_lower(name);
  for (std::string_view ext : kAudioExtensions) {
    if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
      return true;
  }
  return false;
}

bool ascii_digits(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The files of one searched folder, with whether a folder between holds "stem" in its name.
struct Walked {
  fs::path path;
  bool in_stem_folder = false;
};

void walk(const fs::path& folder, int level, bool in_stem_folder, std::vector<Walked>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    std::string name = it->path().filename().string();
    if (fs::is_directory(status)) {
      if (level < kMaxLevel) {
        walk(it->path(), level + 1, in_stem_folder || contains(to_lower(name), "stem"), out);
      }
    } else if (fs::is_regular_file(status) && is_audio_name(name)) {
      out.push_back({it->path(), in_stem_folder});
    }
  }
}

std::vector<fs::path> search_folders(const fs::path& project, const fs::path& sessions,
                                     const std::vector<Unit>& units) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_directory_following(it->path())) continue;
    std::string lower = to_lower(it->path().filename().string());
    if (contains(lower, "deliver")) continue;
    if (std::any_of(kBounceFolderWords.begin(), kBounceFolderWords.end(),
                    [&](std::string_view w) { return contains(lower, w); })) {
      folders.push_back(it->path());
    }
  }
  for (const Unit& unit : units) {
    for (std::string_view name : kUnitBounceFolders) {
      fs::path candidate = sessions / unit.folder / name;
      if (is_directory_following(candidate)) folders.push_back(candidate);
    }
  }
  return folders;
}

bool unit_matches(const Unit& unit, const std::vector<std::string>& unit_words, const fs::path& file,
                  const std::vector<std::string>& file_words, const std::string& lower_path,
                  const fs::path& sessions) {
  if (!unit_words.empty() && !file_words.empty() &&
      std::all_of(unit_words.begin(), unit_words.end(), [&](const std::string& w) {
        return std::find(file_words.begin(), file_words.end(), w) != file_words.end();
      })) {
    return true;
  }
  if (contains(lower_path, to_lower(path_text(sessions / unit.folder)))) return true;
  if (unit_words.empty()) return false;
  for (fs::path p = file; !p.empty(); p = p.parent_path()) {
    fs::path name = p.filename();
    if (!name.empty() && bounce_name_tokens(name.string()) == unit_words) return true;
    if (p == p.parent_path()) break;
  }
  return false;
}

}  // namespace

std::vector<std::string> split_name_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string current;
  auto flush = [&] {
    if (current.empty()) return;
    std::string word;
    for (char32_t c : current) utf8_append(word, c);
    words.push_back(to_lower(word));
    current.clear();
  };
  for (char32_t c : utf8_decode(text)) {
    if (!is_alphanumeric(c)) {
      flush();
      continue;
    }
    if (!current.empty()) {
      char32_t prev = current.back();
      bool prev_digit = u_isdigit(UChar32(prev)) || u_hasBinaryProperty(UChar32(prev), UCHAR_ALPHABETIC) == 0;
      bool digit = u_isdigit(UChar32(c)) || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) == 0;
      if ((u_islower(UChar32(prev)) && u_isupper(UChar32(c))) || prev_digit != digit) flush();
    }
    current.push_back(c);
  }
  flush();
  return words;
}

std::vector<std::string> bounce_name_tokens(std::string_view text) {
  std::vector<std::string> words = split_name_words(text);
  std::erase_if(words, [](const std::string& w) {
    if (std::find(kFillerWords.begin(), kFillerWords.end(), w) != kFillerWords.end()) return true;
    std::u32string chars = utf8_decode(w);
    return chars.size() == 1 && u_hasBinaryProperty(UChar32(chars[0]), UCHAR_ALPHABETIC);
  });
  return words;
}

fs::path bounce_folder(const fs::path& project) {
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_directory_following(it->path())) continue;
    if (contains(to_lower(it->path().filename().string()), "bounce")) return it->path();
  }
  return project / "Bounces";
}

std::string stem_label(const std::vector<std::string>& file_words, const std::string& file_name,
                       const Unit& unit) {
  static constexpr std::array<std::string_view, 7> kFormatWords = {"wav",  "aif",  "mp3", "stems",
                                                                   "stem", "aiff", "flac"};
  const std::vector<std::string> unit_words = bounce_name_tokens(unit.name);
  const std::string number = to_lower(unit.number);
  std::string label;
  for (const std::string& w : file_words) {
    if (std::find(unit_words.begin(), unit_words.end(), w) != unit_words.end()) continue;
    if (std::find(kFormatWords.begin(), kFormatWords.end(), w) != kFormatWords.end()) continue;
    if (ascii_digits(w) || w == number) continue;
    std::u32string chars = utf8_decode(w);
    std::string first;
    utf8_append(first, chars[0]);
    std::string rest;
    for (std::size_t i = 1; i < chars.size(); ++i) utf8_append(rest, chars[i]);
    if (!label.empty()) label += ' ';
    label += to_upper(first) + rest;
  }
  if (!label.empty()) return label;
  std::size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

BounceReport find_bounces_in(const fs::path& project, const ProjectMeta& meta) {
  const fs::path sessions = project / meta.sessions_folder;
  // A project without units (a folder made a project where it lay, a single created without
  // tracks) is one song: its bounce folders are searched as one unit named after the project,
  // which every bounce found belongs to.
  const bool whole_project = meta.units.empty();
  const std::vector<Unit> units =
      whole_project ? std::vector<Unit>{Unit{unit_code("", 1), meta.name, "", ""}} : meta.units;
  std::map<std::string, std::vector<FoundBounce>> by_unit;
  std::vector<std::vector<std::string>> unit_words;
  for (const Unit& unit : units) unit_words.push_back(bounce_name_tokens(unit.name));
  std::set<std::string> unmatched;

  for (const fs::path& folder : search_folders(project, sessions, units)) {
    std::vector<Walked> files;
    walk(folder, 1, false, files);
    for (const Walked& file : files) {
      const std::string name = file.path.filename().string();
      const std::vector<std::string> words = bounce_name_tokens(name);
      const std::vector<std::string> all_words = split_name_words(name);
      const bool stem = file.in_stem_folder ||
                        std::any_of(all_words.begin(), all_words.end(),
                                    [](const std::string& w) { return w == "stem" || w == "stems"; });
      const std::string lower_path = to_lower(path_text(file.path));
      bool matched = false;
      for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        if (!whole_project && !unit_matches(unit, unit_words[u], file.path, words, lower_path, sessions))
          continue;
        matched = true;
        FoundBounce found;
        found.path = path_text(file.path);
        found.name = to_valid_utf8(name);
        found.modified = int64_t(file_modified_secs(file.path));
        found.stem = stem;
        if (stem) found.stem_label = stem_label(words, found.name, unit);
        if (auto info = probe_audio_file(file.path)) {
          found.sample_rate = info->sample_rate;
          found.channels = info->channels;
          found.bits = info->bits;
          found.seconds = info->duration;
        }
        by_unit[unit.name].push_back(std::move(found));
        break;
      }
      if (!matched) unmatched.insert(path_text(file.path));
    }
  }

  BounceReport report;
  report.unmatched = static_cast<uint32_t>(unmatched.size());
  for (const Unit& unit : units) {
    std::vector<FoundBounce> found;
    if (auto it = by_unit.find(unit.name); it != by_unit.end()) {
      found = std::move(it->second);
      by_unit.erase(it);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundBounce& a, const FoundBounce& b) { return a.modified > b.modified; });
    // Overlapping searched folders (a link to another, a unit folder inside a bounce folder)
    // reach a file more than once, under the same or another path; it is listed once.
    std::set<std::string> seen;
    std::erase_if(found, [&](const FoundBounce& f) {
      std::error_code ec;
      fs::path real = fs::canonical(f.path, ec);
      return !seen.insert(ec ? f.path : real.string()).second;
    });
    report.units.push_back({unit, std::move(found)});
  }
  report.deliverables_dir = deliverables_folder(project);
  report.bounces_dir = bounce_folder(project);
  return report;
}

BounceReport find_bounces(Connection& db, std::string_view project_id) {
  auto project = get_project_row(db, project_id);
  if (!project) throw Error("Project not found");
  return find_bounces_in(project->path, project->meta);
}

nlohmann::ordered_json to_json(const BounceReport& report) {
  using ojson = nlohmann::ordered_json;
  auto opt = [](const auto& v) { return v ? ojson(*v) : ojson(nullptr); };
  ojson units = ojson::array();
  for (const UnitBounces& u : report.units) {
    ojson found = ojson::array();
    for (const FoundBounce& f : u.found) {
      ojson b;
      b["path"] = f.path;
      b["name"] = f.name;
      b["modified"] = f.modified;
      b["kind"] = f.stem ? "stem" : "mix";
      b["stem"] = opt(f.stem_label);
      b["sampleRate"] = opt(f.sample_rate);
      b["channels"] = opt(f.channels);
      b["bits"] = opt(f.bits);
      b["seconds"] = opt(f.seconds);
      found.push_back(std::move(b));
    }
    ojson unit;
    unit["number"] = u.unit.number;
    unit["name"] = u.unit.name;
    unit["folder"] = u.unit.folder;
    unit["found"] = std::move(found);
    units.push_back(std::move(unit));
  }
  ojson out;
  out["units"] = std::move(units);
  out["deliverablesDir"] = path_text(report.deliverables_dir);
  out["bouncesDir"] = path_text(report.bounces_dir);
  out["unmatched"] = report.unmatched;
  return out;
}

}  // namespace vellora
