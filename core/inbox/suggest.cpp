#include "core/inbox/suggest.h"

#include <algorithm>
#include <unordered_map>

#include "core/audio/audio_header.h"
#include "core/base/text.h"
#include "core/inbox/name_words.h"
#include "core/records/inbox_subfolder.h"

namespace vellora {

namespace {

struct PreparedUnit {
  const Unit* unit = nullptr;
  std::vector<std::string> words;
  std::string number_lower;
  std::optional<uint32_t> number_digits;
  bool distinctive = false;
  bool number_usable = false;
};

struct PreparedProject {
  const ProjectRow* row = nullptr;
  std::vector<std::string> name_words;
  std::optional<std::string> initials;  // only when three bytes or more
  std::optional<uint32_t> season;
  std::vector<std::string> client_words;
  bool client_unique = false;
  std::vector<PreparedUnit> units;
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += word;
  return out;
}

bool has_alphabetic(std::string_view text) {
  for (char32_t c : utf8_decode(text)) {
    if (is_letter(c)) return true;
  }
  return false;
}

// The ASCII digits of a unit number read as one decimal number; none without digits or when
// the number does not fit.
std::optional<uint32_t> digits_of(std::string_view number) {
  std::optional<uint32_t> value;
  for (char c : number) {
    if (c < '0' || c > '9') continue;
    uint64_t next = uint64_t{value.value_or(0)} * 10 + static_cast<uint64_t>(c - '0');
    if (next > UINT32_MAX) return std::nullopt;
    value = static_cast<uint32_t>(next);
  }
  return value;
}

bool contains(const std::vector<std::string>& tokens, const std::string& word) {
  return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
}

struct Scored {
  uint32_t score = 0;
  std::vector<std::string> reasons;
  const PreparedUnit* unit = nullptr;
};

Scored score_project(const PreparedProject& p, const std::vector<std::string>& tokens,
                     const SeasonEpisode& file) {
  Scored s;
  bool identified = false;
  const ProjectMeta& meta = p.row->meta;
  if (words_in_name(p.name_words, tokens)) {
    s.score += 3 * static_cast<uint32_t>(p.name_words.size());
    s.reasons.push_back("\u201C" + meta.name + "\u201D in the name");
    identified = true;
  } else if (p.initials && contains(tokens, *p.initials)) {
    s.score += 4;
    s.reasons.push_back("\u201C" + to_upper(*p.initials) + "\u201D is short for " + meta.name);
    identified = true;
  } else if (file.season && p.season && *file.season == *p.season) {
    s.score += 3;
    s.reasons.push_back("season " + std::to_string(*file.season));
    identified = true;
  }

  if (!p.client_words.empty()) {
    auto matched =
        static_cast<uint32_t>(std::count_if(p.client_words.begin(), p.client_words.end(),
                                            [&](const std::string& w) { return contains(tokens, w); }));
    if (matched >= 2 || (matched >= 1 && matched == p.client_words.size())) {
      s.reasons.push_back("client " + meta.client);
      s.score += (identified || p.client_unique) ? matched + 1 : 1;
      if (p.client_unique) identified = true;
    }
  }

  for (const auto& unit : p.units) {
    bool episode = file.episode && identified && unit.number_digits && *unit.number_digits == *file.episode;
    bool by_name = words_in_name(unit.words, tokens);
    bool by_number = unit.number_usable && contains(tokens, unit.number_lower);
    if (!(episode || by_number || (by_name && (identified || unit.distinctive)))) continue;
    s.score += 2 * static_cast<uint32_t>(std::max<size_t>(unit.words.size(), 1)) + 1;
    s.reasons.push_back(to_lower(meta.unit_label) + " " + unit.unit->number + " \u201C" + unit.unit->name +
                        "\u201D");
    s.unit = &unit;
    break;
  }
  return s;
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& reason : reasons) {
    if (!out.empty()) out += ", ";
    out += reason;
  }
  return out;
}

// The stem of a file name as text: the name up to its last ".", unless that leaves nothing.
std::optional<std::string> stem_text(const std::filesystem::path& file) {
  std::string name = file.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return to_valid_utf8(name);
}

}  // namespace

struct InboxMatcher::Prepared {
  std::vector<ProjectRow> rows;
  std::vector<PreparedProject> projects;
  // Word, initials, unit number or joined words -> the projects that have it, ascending.
  std::unordered_map<std::string, std::vector<uint32_t>> by_word;
  std::unordered_map<uint32_t, std::vector<uint32_t>> by_season;
  size_t longest_joined = 0;

  void index(const std::string& key, uint32_t project) {
    auto& list = by_word[key];
    if (list.empty() || list.back() != project) list.push_back(project);
  }
  void index_words(const std::vector<std::string>& words, uint32_t project) {
    if (words.empty()) return;
    for (const auto& word : words) index(word, project);
    std::string all = joined(words);
    longest_joined = std::max(longest_joined, all.size());
    index(all, project);
  }
};

InboxMatcher::InboxMatcher(std::vector<ProjectRow> projects) : prepared_(std::make_unique<Prepared>()) {
  Prepared& p = *prepared_;
  p.rows = std::move(projects);
  std::unordered_map<std::string, uint32_t> clients;
  for (const auto& row : p.rows) {
    if (row.meta.status != "Archived") ++clients[row.meta.client];
  }
  for (const auto& row : p.rows) {
    if (row.meta.status == "Archived") continue;
    auto index = static_cast<uint32_t>(p.projects.size());
    PreparedProject& project = p.projects.emplace_back();
    project.row = &row;
    project.name_words = project_words(row.meta.name);
    project.initials = name_initials(row.meta.name);
    if (project.initials && project.initials->size() < 3) project.initials.reset();
    project.season = season_and_episode(row.meta.name).season;
    project.client_words = project_words(row.meta.client);
    project.client_unique = clients[row.meta.client] == 1;
    for (const auto& unit : row.meta.units) {
      PreparedUnit& u = project.units.emplace_back();
      u.unit = &unit;
      u.words = project_words(unit.name);
      u.number_lower = to_lower(unit.number);
      u.number_digits = digits_of(unit.number);
      u.distinctive = std::any_of(u.words.begin(), u.words.end(),
                                  [](const std::string& w) { return !is_generic_unit_word(w); });
      u.number_usable = u.number_lower.size() >= 3 && has_alphabetic(u.number_lower);
      p.index_words(u.words, index);
      if (u.number_usable) p.index(u.number_lower, index);
    }
    p.index_words(project.name_words, index);
    if (project.initials) p.index(*project.initials, index);
    for (const auto& word : project.client_words) p.index(word, index);
    if (project.season) p.by_season[*project.season].push_back(index);
  }
}

InboxMatcher::~InboxMatcher() = default;
InboxMatcher::InboxMatcher(InboxMatcher&&) noexcept = default;
InboxMatcher& InboxMatcher::operator=(InboxMatcher&&) noexcept = default;

std::optional<InboxSuggestion> InboxMatcher::suggest(const std::filesystem::path& file) const {
  return suggest(file, true);
}

std::optional<InboxSuggestion> InboxMatcher::suggest_scoring_all(const std::filesystem::path& file) const {
  return suggest(file, false);
}

std::optional<InboxSuggestion> InboxMatcher::suggest(const std::filesystem::path& file,
                                                     bool use_index) const {
  const Prepared& p = *prepared_;
  auto stem = stem_text(file);
  if (!stem) return std::nullopt;
  std::vector<std::string> tokens = name_tokens(*stem);
  if (tokens.empty()) return std::nullopt;
  SeasonEpisode numbers = season_and_episode(*stem);

  // A project that shares no word, run of words or season with the name scores nothing, so
  // only the projects the index names are scored; in list order, as ties depend on it.
  std::vector<uint32_t> candidates;
  if (!use_index) {
    for (uint32_t i = 0; i < p.projects.size(); ++i) candidates.push_back(i);
  }
  auto add = [&](const std::vector<uint32_t>& list) {
    candidates.insert(candidates.end(), list.begin(), list.end());
  };
  for (size_t i = 0; use_index && i < tokens.size(); ++i) {
    std::string run;
    for (size_t j = i; j < tokens.size() && run.size() < p.longest_joined; ++j) {
      run += tokens[j];
      if (auto it = p.by_word.find(run); it != p.by_word.end()) add(it->second);
    }
    if (auto it = p.by_word.find(tokens[i]); it != p.by_word.end()) add(it->second);
  }
  if (use_index && numbers.season) {
    if (auto it = p.by_season.find(*numbers.season); it != p.by_season.end()) add(it->second);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const PreparedProject* leader = nullptr;
  Scored best;
  bool tie = false;
  for (uint32_t index : candidates) {
    Scored scored = score_project(p.projects[index], tokens, numbers);
    if (scored.score < 3) continue;
    if (leader == nullptr || scored.score > best.score) {
      leader = &p.projects[index];
      best = std::move(scored);
      tie = false;
    } else if (scored.score == best.score) {
      tie = true;
    }
  }
  if (leader == nullptr || tie) return std::nullopt;

  const ProjectRow& row = *leader->row;
  InboxSuggestion out;
  out.project_id = row.meta.id;
  out.project_name = row.meta.name;
  out.client = row.meta.client;
  out.subfolder = inbox_subfolder_for_kind(row.path, file);
  if (best.unit != nullptr) {
    out.unit = best.unit->unit->folder;
    std::string_view kind = file_kind(file);
    if (kind == "audio" || kind == "midi") out.subfolder += "/" + best.unit->unit->folder;
  }
  out.score = best.score;
  out.reason = join_reasons(best.reasons);
  return out;
}

std::optional<InboxSuggestion> suggest_inbox_target(const std::filesystem::path& file,
                                                    const std::vector<ProjectRow>& projects) {
  return InboxMatcher(projects).suggest_scoring_all(file);
}

nlohmann::ordered_json to_json(const InboxSuggestion& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["projectId"] = s.project_id;
  out["projectName"] = s.project_name;
  out["client"] = s.client;
  out["subfolder"] = s.subfolder;
  out["unit"] = s.unit ? nlohmann::ordered_json(*s.unit) : nullptr;
  out["score"] = s.score;
  out["reason"] = s.reason;
  return out;
}

}  // namespace vellora
