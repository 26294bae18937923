#include "core/records/finder_tags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/base/text.h"
#include "platform/xattr.h"

namespace vellora {
namespace {

std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('\n'));
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "2025-03-05" as "5 Mar 2025"; none when the text is not such a date.
std::optional<std::string> english_date(std::string_view text) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view y = text.substr(0, first);
  std::string_view m = text.substr(first + 1, second - first - 1);
  std::string_view d = text.substr(second + 1);
  if (!is_digits(y) || !is_digits(m) || !is_digits(d) || m.size() > 2 || d.size() > 2) return std::nullopt;
  int year = std::stoi(std::string(y));
  int month = std::stoi(std::string(m));
  int day = std::stoi(std::string(d));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days) return std::nullopt;
  return fmt::format("{} {} {}", day, kMonths[month - 1], year);
}

std::string due_text(const std::string& due) {
  std::string_view head = std::string_view(due).substr(0, 10);
  // A cut through a multi-byte character is no date.
  if (is_valid_utf8(head)) {
    if (auto date = english_date(head)) return *date;
  }
  return due;
}

std::string rate_text(uint32_t rate) {
  if (rate % 1000 == 0) return fmt::format("{} kHz", rate / 1000);
  return fmt::format("{:.1f} kHz", rate / 1000.0);
}

const std::string& kind_or_category(const ProjectMeta& meta) {
  return meta.kind ? *meta.kind : meta.category;
}

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::string join_commas(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    if (!out.empty()) out += ',';
    out += tag;
  }
  return out;
}

}  // namespace

std::vector<std::string> project_tags(const ProjectMeta& meta) {
  std::vector<std::string> tags = {"Vellora"};
  auto add = [&](const std::string& raw) {
    std::string tag = trim(raw);
    if (tag.empty()) return;
    for (const auto& existing : tags) {
      if (ascii_equal_ignoring_case(existing, tag)) return;
    }
    tags.push_back(std::move(tag));
  };
  add(meta.client);
  add(kind_or_category(meta));
  add(meta.status);
  return tags;
}

std::string finder_comment(const ProjectMeta& meta) {
  std::vector<std::string> pieces;
  if (!trim(meta.client).empty()) {
    pieces.push_back(kind_or_category(meta) + " for " + trim(meta.client));
  } else {
    pieces.push_back(kind_or_category(meta) + " · " + meta.name);
  }
  if (!meta.units.empty()) {
    size_t n = meta.units.size();
    pieces.push_back(fmt::format("{} {}{}", n, to_lower(meta.unit_label), n == 1 ? "" : "s"));
  }
  if (meta.sample_rate) pieces.push_back(rate_text(*meta.sample_rate));
  if (meta.bit_depth) pieces.push_back(fmt::format("{}-bit", *meta.bit_depth));
  if (meta.loudness && !meta.loudness->empty()) pieces.push_back(*meta.loudness);
  if (meta.due && !meta.due->empty()) pieces.push_back("due " + due_text(*meta.due));
  if (meta.status != "Active") pieces.push_back(to_lower(meta.status));
  std::string comment;
  for (const auto& piece : pieces) {
    if (!comment.empty()) comment += " · ";
    comment += piece;
  }
  return comment + " · Vellora project";
}

std::vector<std::string> merge_tags(const std::vector<std::string>& existing,
                                    const std::vector<std::string>& previous_project_tags,
                                    const std::vector<std::string>& new_project_tags) {
  auto contains = [](const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  std::vector<std::string> out;
  for (const auto& entry : existing) {
    std::string_view name = entry_name(entry);
    if (!contains(previous_project_tags, name) && !contains(new_project_tags, name)) out.push_back(entry);
  }
  out.insert(out.end(), new_project_tags.begin(), new_project_tags.end());
  return out;
}

namespace {

std::vector<std::string> own_tags_of(const std::optional<std::string>& own_value) {
  std::vector<std::string> previous;
  if (!own_value) return previous;
  try {
    auto parsed = nlohmann::json::parse(*own_value);
    if (parsed.is_array()) {
      for (const auto& element : parsed) {
        if (!element.is_string()) return {};
        previous.push_back(element.get<std::string>());
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return previous;
}

// Puts the value in place, or takes the attribute away for none.
void set_label(const std::filesystem::path& folder, const char* name,
               const std::optional<std::string>& value) {
  if (value) {
    write_xattr(folder, name, *value);
  } else {
    remove_xattr(folder, name);
  }
}

}  // namespace

FolderLabels read_folder_labels(const std::filesystem::path& folder) {
  return {read_xattr(folder, kTagsAttribute), read_xattr(folder, kCommentAttribute),
          read_xattr(folder, kOwnTagsAttribute)};
}

FolderLabels labels_for(const FolderLabels& before, const ProjectMeta& meta) {
  std::vector<std::string> tags = project_tags(meta);
  std::vector<std::string> existing = split_commas(before.tags.value_or(""));
  std::vector<std::string> previous = own_tags_of(before.own);
  // The comma-separated attribute cannot hold a comma inside a tag: a tag such as
  // "Smith, Jones" comes back as two names, and both are still ours.
  std::vector<std::string> ours = previous;
  for (const auto& list : {previous, tags}) {
    for (const auto& tag : list) {
      for (auto& piece : split_commas(tag)) ours.push_back(std::move(piece));
    }
  }
  return {join_commas(merge_tags(existing, ours, tags)), finder_comment(meta),
          nlohmann::json(tags).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

void apply_finder_metadata(const std::filesystem::path& folder, const ProjectMeta& meta) {
  try {
    // Any failure to read other than a missing attribute leaves the folder untouched.
    FolderLabels before = read_folder_labels(folder);
    FolderLabels after = labels_for(before, meta);
    // Each write goes only when the one before it went. A value already in place is not
    // written again: every write is a change the folder watcher reports, and a library's worth
    // of them would have the watcher rescan every project folder.
    auto write_changed = [&](const char* name, const std::optional<std::string>& was,
                             const std::optional<std::string>& value) {
      if (was != value) write_xattr(folder, name, *value);
    };
    write_changed(kTagsAttribute, before.tags, after.tags);
    write_changed(kOwnTagsAttribute, before.own, after.own);
    write_changed(kCommentAttribute, before.comment, after.comment);
  } catch (const std::exception&) {
    // Labelling is a courtesy; it never fails the write of a record.
  }
}

void restore_folder_labels(const std::filesystem::path& folder, const FolderLabels& before,
                           const FolderLabels& after) {
  FolderLabels now = read_folder_labels(folder);
  if (now.tags != before.tags) {
    if (now.tags == after.tags) {
      set_label(folder, kTagsAttribute, before.tags);
    } else if (now.tags) {
      // Tagged again since: only the tags the change added go; the rest is the user's.
      std::vector<std::string> had = split_commas(before.tags.value_or(""));
      std::vector<std::string> added;
      for (const auto& entry : split_commas(after.tags.value_or(""))) {
        std::string_view name = entry_name(entry);
        bool was_there =
            std::any_of(had.begin(), had.end(), [&](const std::string& h) { return entry_name(h) == name; });
        if (!was_there) added.emplace_back(name);
      }
      std::vector<std::string> kept;
      for (const auto& entry : split_commas(*now.tags)) {
        if (std::find(added.begin(), added.end(), entry_name(entry)) == added.end()) kept.push_back(entry);
      }
      std::optional<std::string> value;
      if (!kept.empty() || before.tags) value = join_commas(kept);
      if (value != now.tags) set_label(folder, kTagsAttribute, value);
    }
  }
  // The comment and the record of the system's tags go back only while they hold what the change
  // wrote: a comment the user wrote since is theirs.
  if (now.comment != before.comment && now.comment == after.comment)
    set_label(folder, kCommentAttribute, before.comment);
  if (now.own != before.own && now.own == after.own) set_label(folder, kOwnTagsAttribute, before.own);
}

}  // namespace vellora
