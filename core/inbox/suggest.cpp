#include "core/inbox/suggest.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/audio/audio_header.h"
#include "core/base/text.h"
#include "core/inbox/name_words.h"
#include "core/records/inbox_subfolder.h"

namespace vellora {

namespace {

constexpr uint32_t kNoWord = std::numeric_limits<uint32_t>::max();

struct Spelt;

struct PreparedUnit {
  const Unit* unit = nullptr;
  std::vector<std::string> words;
  std::vector<uint32_t> word_ids;  // distinct
  std::string number_lower;
  uint32_t number_id = kNoWord;  // when usable
  const Spelt* spelt = nullptr;  // its words joined, when distinctive
  std::optional<uint32_t> number_digits;
  uint32_t points = 0;  // what a match adds to the score
  bool distinctive = false;
  bool number_usable = false;
};

struct PreparedProject {
  const ProjectRow* row = nullptr;
  std::vector<std::string> name_words;
  std::vector<uint32_t> name_ids;       // distinct
  std::optional<std::string> initials;  // only when three bytes or more
  std::optional<uint32_t> season;
  std::vector<std::string> client_words;
  uint32_t client = 0;  // index into the distinct clients
  bool client_unique = false;
  std::vector<PreparedUnit> units;
};

// One distinct client text among the projects that are not archived.
struct PreparedClient {
  uint32_t words = 0;  // its words, repeats counted
  uint32_t projects = 0;
  uint32_t first_project = 0;
};

std::string joined_words(const std::vector<std::string>& words) {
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

// Whether every id is among the sorted ids.
bool all_among(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& sorted) {
  return std::all_of(ids.begin(), ids.end(),
                     [&](uint32_t id) { return std::binary_search(sorted.begin(), sorted.end(), id); });
}

// What identified a project, in the order the scoring tries them.
enum class Identified { no, by_name, by_initials, by_season };

struct Scored {
  uint32_t score = 0;
  Identified by = Identified::no;
  bool client = false;
  const PreparedUnit* unit = nullptr;
};

Scored score_project(const PreparedProject& p, const std::vector<std::string>& tokens,
                     const SeasonEpisode& file) {
  Scored s;
  if (words_in_name(p.name_words, tokens)) {
    s.score += 3 * static_cast<uint32_t>(p.name_words.size());
    s.by = Identified::by_name;
  } else if (p.initials && contains(tokens, *p.initials)) {
    s.score += 4;
    s.by = Identified::by_initials;
  } else if (file.season && p.season && *file.season == *p.season) {
    s.score += 3;
    s.by = Identified::by_season;
  }
  bool identified = s.by != Identified::no;

  if (!p.client_words.empty()) {
    auto matched =
        static_cast<uint32_t>(std::count_if(p.client_words.begin(), p.client_words.end(),
                                            [&](const std::string& w) { return contains(tokens, w); }));
    if (matched >= 2 || (matched >= 1 && matched == p.client_words.size())) {
      s.client = true;
      s.score += (identified || p.client_unique) ? matched + 1 : 1;
      if (p.client_unique) identified = true;
    }
  }

  for (const auto& unit : p.units) {
    bool episode = file.episode && identified && unit.number_digits && *unit.number_digits == *file.episode;
    bool by_name = words_in_name(unit.words, tokens);
    bool by_number = unit.number_usable && contains(tokens, unit.number_lower);
    if (!(episode || by_number || (by_name && (identified || unit.distinctive)))) continue;
    s.score += unit.points;
    s.unit = &unit;
    break;
  }
  return s;
}

// The reasons of a score, joined by ", ", in the order the scoring met them.
std::string reason_text(const PreparedProject& p, const Scored& s, const SeasonEpisode& file) {
  const ProjectMeta& meta = p.row->meta;
  std::vector<std::string> reasons;
  switch (s.by) {
    case Identified::by_name:
      reasons.push_back("\u201C" + meta.name + "\u201D in the name");
      break;
    case Identified::by_initials:
      reasons.push_back("\u201C" + to_upper(*p.initials) + "\u201D is short for " + meta.name);
      break;
    case Identified::by_season:
      reasons.push_back("season " + std::to_string(*file.season));
      break;
    case Identified::no:
      break;
  }
  if (s.client) reasons.push_back("client " + meta.client);
  if (s.unit != nullptr) {
    reasons.push_back(to_lower(meta.unit_label) + " " + s.unit->unit->number + " \u201C" +
                      s.unit->unit->name + "\u201D");
  }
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

// The highest score at or above 3 and how many projects reach it: one of them wins, two or
// more tie, whatever order they are met in.
struct Leader {
  uint32_t score = 0;
  uint32_t holders = 0;
  uint32_t project = 0;

  void offer(uint32_t points, uint32_t index) {
    if (points < 3 || points < score) return;
    if (points > score) {
      score = points;
      holders = 0;
      project = index;
    }
    ++holders;
  }
};

// A project with a unit that can win it points when nothing else identified it (a distinctive
// unit by its words, any unit by its number), with that unit's points.
struct UnitRef {
  uint32_t project = 0;
  uint32_t points = 0;
};

// Most points first.
struct UnitRefs {
  std::vector<UnitRef> refs;

  void sort() {
    std::stable_sort(refs.begin(), refs.end(),
                     [](const UnitRef& a, const UnitRef& b) { return a.points > b.points; });
  }
};

// The names and units whose words, joined ("moonriver"), a run of a file's words may spell.
struct Spelt {
  std::vector<uint32_t> names;
  UnitRefs units;
  // Units of one word, which a single word of the file reaches through the word index
  // already: only a run of several words needs them here.
  UnitRefs one_word_units;
};

}  // namespace

// The projects prepared for scoring, with indexes that name, for a file's words, the projects
// that can score with them. Every word the scoring compares gets a number, so a file's words
// are looked up once and compared as numbers afterwards.
struct InboxMatcher::Prepared {
  std::vector<ProjectRow> rows;
  std::vector<PreparedProject> projects;
  std::vector<PreparedClient> clients;
  std::vector<uint32_t> client_of;  // by project, kept apart to stay in cache while many are counted
  std::unordered_map<std::string, uint32_t> word_ids;

  // By word number. A project's name words all have to be in a file's name, so the project is
  // filed under the one fewest other names carry; the same for a unit's words.
  std::vector<std::vector<uint32_t>> names_by_word;
  std::vector<std::vector<uint32_t>> initials_by_word;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> clients_by_word;  // client, repeats
  std::vector<UnitRefs> units_by_word;

  std::unordered_map<std::string, Spelt> joined;
  size_t longest_joined = 0;
  std::unordered_map<uint32_t, std::vector<uint32_t>> by_season;

  uint32_t word_id(const std::string& word) {
    auto [it, added] = word_ids.try_emplace(word, static_cast<uint32_t>(word_ids.size()));
    return it->second;
  }
  std::vector<uint32_t> distinct_ids(const std::vector<std::string>& words) {
    std::vector<uint32_t> ids;
    for (const auto& word : words) ids.push_back(word_id(word));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }
  uint32_t find_id(const std::string& word) const {
    auto it = word_ids.find(word);
    return it == word_ids.end() ? kNoWord : it->second;
  }
  void prepare();
};

void InboxMatcher::Prepared::prepare() {
  std::unordered_map<std::string, uint32_t> client_index;
  for (const auto& row : rows) {
    if (row.meta.status == "Archived") continue;
    auto [it, added] = client_index.try_emplace(row.meta.client, static_cast<uint32_t>(clients.size()));
    if (added) clients.emplace_back().first_project = static_cast<uint32_t>(projects.size());
    ++clients[it->second].projects;
    PreparedProject& project = projects.emplace_back();
    project.row = &row;
    project.client = it->second;
    client_of.push_back(it->second);
  }

  // How many names (and distinctive units) carry each word, to file each under its rarest.
  std::vector<uint32_t> name_count;
  std::vector<uint32_t> unit_count;
  auto count = [](std::vector<uint32_t>& counts, const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) {
      if (counts.size() <= id) counts.resize(id + 1, 0);
      ++counts[id];
    }
  };
  for (auto& project : projects) {
    const ProjectMeta& meta = project.row->meta;
    project.name_words = project_words(meta.name);
    project.name_ids = distinct_ids(project.name_words);
    count(name_count, project.name_ids);
    project.initials = name_initials(meta.name);
    if (project.initials && project.initials->size() < 3) project.initials.reset();
    project.season = season_and_episode(meta.name).season;
    project.client_words = project_words(meta.client);
    project.client_unique = clients[project.client].projects == 1;
    clients[project.client].words = static_cast<uint32_t>(project.client_words.size());
    for (const auto& unit : meta.units) {
      PreparedUnit& u = project.units.emplace_back();
      u.unit = &unit;
      u.words = project_words(unit.name);
      u.word_ids = distinct_ids(u.words);
      u.number_lower = to_lower(unit.number);
      u.number_digits = digits_of(unit.number);
      u.points = 2 * static_cast<uint32_t>(std::max<size_t>(u.words.size(), 1)) + 1;
      u.distinctive = std::any_of(u.words.begin(), u.words.end(),
                                  [](const std::string& w) { return !is_generic_unit_word(w); });
      u.number_usable = u.number_lower.size() >= 3 && has_alphabetic(u.number_lower);
      if (u.distinctive) count(unit_count, u.word_ids);
    }
  }

  auto rarest = [](const std::vector<uint32_t>& counts, const std::vector<uint32_t>& ids) {
    return *std::min_element(ids.begin(), ids.end(),
                             [&](uint32_t a, uint32_t b) { return counts[a] < counts[b]; });
  };
  auto at = [](auto& by_word, uint32_t id) -> auto& {
    if (by_word.size() <= id) by_word.resize(id + 1);
    return by_word[id];
  };
  auto add_joined = [&](const std::vector<std::string>& words) -> Spelt& {
    std::string all = joined_words(words);
    longest_joined = std::max(longest_joined, all.size());
    return joined[all];
  };

  std::vector<bool> client_indexed(clients.size(), false);
  for (uint32_t index = 0; index < projects.size(); ++index) {
    PreparedProject& project = projects[index];
    if (!project.name_ids.empty()) {
      at(names_by_word, rarest(name_count, project.name_ids)).push_back(index);
      add_joined(project.name_words).names.push_back(index);
    }
    if (project.initials) at(initials_by_word, word_id(*project.initials)).push_back(index);
    if (project.season) by_season[*project.season].push_back(index);
    if (!client_indexed[project.client]) {
      client_indexed[project.client] = true;
      std::unordered_map<uint32_t, uint32_t> repeats;
      for (const auto& word : project.client_words) ++repeats[word_id(word)];
      for (auto [id, times] : repeats) at(clients_by_word, id).emplace_back(project.client, times);
    }
    for (PreparedUnit& unit : project.units) {
      if (unit.distinctive) {
        at(units_by_word, rarest(unit_count, unit.word_ids)).refs.push_back({index, unit.points});
        Spelt& spelt = add_joined(unit.words);
        (unit.words.size() == 1 ? spelt.one_word_units : spelt.units).refs.push_back({index, unit.points});
        unit.spelt = &spelt;
      }
      if (unit.number_usable) {
        unit.number_id = word_id(unit.number_lower);
        at(units_by_word, unit.number_id).refs.push_back({index, unit.points});
      }
    }
  }
  // Words added late (initials, unit numbers) have no entry in the shorter tables.
  names_by_word.resize(word_ids.size());
  initials_by_word.resize(word_ids.size());
  clients_by_word.resize(word_ids.size());
  units_by_word.resize(word_ids.size());
  for (auto& list : units_by_word) list.sort();
  for (auto& [text, spelt] : joined) {
    spelt.units.sort();
    spelt.one_word_units.sort();
  }
}

InboxMatcher::InboxMatcher(std::vector<ProjectRow> projects) : prepared_(std::make_unique<Prepared>()) {
  prepared_->rows = std::move(projects);
  prepared_->prepare();
}

InboxMatcher::~InboxMatcher() = default;
InboxMatcher::InboxMatcher(InboxMatcher&&) noexcept = default;
InboxMatcher& InboxMatcher::operator=(InboxMatcher&&) noexcept = default;

const std::vector<ProjectRow>& InboxMatcher::projects() const {
  return prepared_->rows;
}

std::optional<InboxSuggestion> InboxMatcher::suggest(const std::filesystem::path& file) const {
  return suggest(file, true);
}

std::optional<InboxSuggestion> InboxMatcher::suggest_scoring_all(const std::filesystem::path& file) const {
  return suggest(file, false);
}

namespace {

// The leader among the projects the indexes name for a file. A project scores only through
// what its name, initials, season, client or units share with the file's name. The projects
// identified by name, initials, season or a client of their own are scored in full. Any other
// can only reach 3 through a unit, and then scores its first matching unit's points plus 1
// for a shared client; those are met through the unit indexes, most points first, until the
// rest can neither beat the leader nor undo a tie.
Leader indexed_leader(const InboxMatcher::Prepared& p, const std::vector<std::string>& tokens,
                      const SeasonEpisode& numbers) {
  std::vector<uint32_t> ids;
  for (const auto& token : tokens) {
    if (uint32_t id = p.find_id(token); id != kNoWord) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  enum : uint8_t { unseen, identified, scored };
  std::vector<uint8_t> state(p.projects.size(), unseen);
  std::vector<uint32_t> identified_projects;
  auto identify = [&](uint32_t project) {
    if (state[project] == identified) return;
    state[project] = identified;
    identified_projects.push_back(project);
  };

  for (uint32_t id : ids) {
    for (uint32_t project : p.names_by_word[id]) {
      if (all_among(p.projects[project].name_ids, ids)) identify(project);
    }
    for (uint32_t project : p.initials_by_word[id]) identify(project);
  }
  std::vector<const UnitRefs*> unit_lists;
  std::vector<const Spelt*> spelt;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string run;
    for (size_t j = i; j < tokens.size() && run.size() < p.longest_joined; ++j) {
      run += tokens[j];
      auto it = p.joined.find(run);
      if (it == p.joined.end()) continue;
      const auto& hit = it->second;
      spelt.push_back(&hit);
      for (uint32_t project : hit.names) identify(project);
      if (!hit.units.refs.empty()) unit_lists.push_back(&hit.units);
      if (j > i && !hit.one_word_units.refs.empty()) unit_lists.push_back(&hit.one_word_units);
    }
  }
  if (numbers.season) {
    if (auto it = p.by_season.find(*numbers.season); it != p.by_season.end()) {
      for (uint32_t project : it->second) identify(project);
    }
  }
  std::vector<uint32_t> client_hits(p.clients.size(), 0);
  std::vector<uint32_t> clients_hit;
  for (uint32_t id : ids) {
    for (auto [client, repeats] : p.clients_by_word[id]) {
      if (client_hits[client] == 0) clients_hit.push_back(client);
      client_hits[client] += repeats;
    }
  }
  auto client_matches = [&](uint32_t client) {
    uint32_t hits = client_hits[client];
    return hits >= 2 || (hits >= 1 && hits == p.clients[client].words);
  };
  bool some_client = false;
  for (uint32_t client : clients_hit) {
    if (!client_matches(client)) continue;
    some_client = true;
    if (p.clients[client].projects == 1) identify(p.clients[client].first_project);
  }

  Leader leader;
  for (uint32_t project : identified_projects) {
    leader.offer(score_project(p.projects[project], tokens, numbers).score, project);
  }

  // The score of a project not identified: its first unit matching by number, or by words
  // when distinctive, plus 1 for a client that matches.
  auto unidentified_score = [&](uint32_t project) -> uint32_t {
    for (const auto& unit : p.projects[project].units) {
      bool by_number = unit.number_usable && std::binary_search(ids.begin(), ids.end(), unit.number_id);
      bool by_words = unit.distinctive && (all_among(unit.word_ids, ids) ||
                                           std::find(spelt.begin(), spelt.end(), unit.spelt) != spelt.end());
      if (by_number || by_words) return unit.points + (client_matches(p.client_of[project]) ? 1 : 0);
    }
    return 0;
  };
  // A project not met yet has all its matching units among the lists' rest, so it scores at
  // most the rest's most points, plus 1 when some client matches.
  uint32_t bonus = some_client ? 1 : 0;
  auto settled = [&](uint32_t most_left) {
    uint32_t bound = most_left + bonus;
    return bound < 3 || leader.score > bound || (leader.holders >= 2 && leader.score >= bound);
  };
  for (uint32_t id : ids) {
    if (!p.units_by_word[id].refs.empty()) unit_lists.push_back(&p.units_by_word[id]);
  }
  struct Cursor {
    const UnitRef* at;
    const UnitRef* end;
  };
  std::vector<Cursor> cursors;
  for (const UnitRefs* list : unit_lists)
    cursors.push_back({list->refs.data(), list->refs.data() + list->refs.size()});
  for (;;) {
    uint32_t level = 0;
    for (const auto& cursor : cursors) {
      if (cursor.at != cursor.end) level = std::max(level, cursor.at->points);
    }
    if (level == 0 || settled(level)) break;
    for (auto& cursor : cursors) {
      for (; cursor.at != cursor.end && cursor.at->points == level; ++cursor.at) {
        uint32_t project = cursor.at->project;
        if (state[project] != unseen) continue;
        state[project] = scored;
        leader.offer(unidentified_score(project), project);
        if (settled(level)) return leader;
      }
    }
  }
  return leader;
}

}  // namespace

std::optional<InboxSuggestion> InboxMatcher::suggest(const std::filesystem::path& file,
                                                     bool use_index) const {
  const Prepared& p = *prepared_;
  auto stem = stem_text(file);
  if (!stem) return std::nullopt;
  std::vector<std::string> tokens = name_tokens(*stem);
  if (tokens.empty()) return std::nullopt;
  SeasonEpisode numbers = season_and_episode(*stem);

  Leader leader;
  if (use_index) {
    leader = indexed_leader(p, tokens, numbers);
  } else {
    for (uint32_t index = 0; index < p.projects.size(); ++index) {
      leader.offer(score_project(p.projects[index], tokens, numbers).score, index);
    }
  }
  if (leader.holders != 1) return std::nullopt;

  // Only the winner's reasons are worded.
  const PreparedProject& winner = p.projects[leader.project];
  Scored best = score_project(winner, tokens, numbers);
  const ProjectRow& row = *winner.row;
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
  out.reason = reason_text(winner, best, numbers);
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
