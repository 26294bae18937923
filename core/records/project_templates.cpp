#include "core/records/project_templates.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/json_out.h"
#include "core/base/text.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// The built-in templates, in list order, written in the same form as user files.
constexpr std::string_view kCommon =
    "projectFolder: \"{name}\"\n"
    "sessionsFolder: Sessions\n"
    "folders: [Sessions, Media, References, Bounces, Deliverables]\n"
    "defaultBitDepth: 24\n";

constexpr std::array<std::string_view, 8> kBuiltins = {
    "id: music-album\nname: Album or EP\ncategory: Music\nkind: Album\nunitLabel: Track\nnumStyle: digits\n"
    "stages: [Writing, Tracking, Editing, Mixing, Mastering, Approved]\ndefaultSampleRate: 48000\n",
    "id: music-single\nname: Single or remix\ncategory: Music\nkind: Single\nunitLabel: Track\nnumStyle: "
    "digits\n"
    "stages: [Writing, Tracking, Editing, Mixing, Mastering, Approved]\ndefaultSampleRate: 48000\n",
    "id: film-score\nname: Film or series score\ncategory: Film/TV\nkind: Score\nunitLabel: Cue\nnumStyle: "
    "cue\n"
    "stages: [Spotted, Writing, Demo, Revisions, Approved, Recorded, Mixed, Delivered]\n"
    "defaultSampleRate: 48000\ndefaultFrameRate: \"23.976\"\n",
    "id: tv-ad\nname: TV, ad or promo\ncategory: Film/TV\nkind: Spot\nunitLabel: Cutdown\nnumStyle: digits\n"
    "stages: [Brief, Draft, Revisions, Approved, Delivered]\ndefaultSampleRate: 48000\ndefaultFrameRate: "
    "\"25\"\n",
    "id: podcast-season\nname: Podcast season\ncategory: Podcast\nkind: Season\nunitLabel: Episode\n"
    "numStyle: episode\nstages: [Booked, Recorded, Editing, Mixing, Approved, Published]\n"
    "defaultSampleRate: 48000\ndefaultLoudness: \"-16 LUFS-I\"\n",
    "id: game-audio\nname: Game audio\ncategory: Game\nkind: Game\nunitLabel: Level\nnumStyle: digits\n"
    "stages: [Planned, In progress, Implemented, Approved]\ndefaultSampleRate: 48000\n",
    "id: audiobook\nname: Audiobook\ncategory: Audiobook\nkind: Audiobook\nunitLabel: Chapter\nnumStyle: "
    "chapter\n"
    "stages: [Recorded, Edited, Proofed, Mastered, Delivered]\ndefaultSampleRate: 44100\n"
    "defaultLoudness: \"-20 dB RMS\"\n",
    "id: sound-design\nname: Sound design\ncategory: Sound design\nkind: Library\nunitLabel: Set\n"
    "numStyle: digits\nstages: [Recording, Editing, Mastering, Delivered]\ndefaultSampleRate: 96000\n",
};

// Largest template file read; templates are a few hundred bytes.
constexpr uintmax_t kMaxTemplateBytes = 1 << 20;

[[noreturn]] void wrong_shape(std::string_view key, std::string_view expected) {
  throw Error(fmt::format("invalid type for `{}`, expected {}", key, expected));
}

std::string text_of(std::string_view key, const YAML::Node& node) {
  if (!node.IsScalar()) wrong_shape(key, "a string");
  return node.Scalar();
}

std::optional<std::string> optional_text(std::string_view key, const YAML::Node* node) {
  if (!node || node->IsNull()) return std::nullopt;
  return text_of(key, *node);
}

std::vector<std::string> text_list(std::string_view key, const YAML::Node& node) {
  if (!node.IsSequence()) wrong_shape(key, "a sequence of strings");
  std::vector<std::string> out;
  for (const auto& element : node) out.push_back(text_of(key, element));
  return out;
}

std::optional<uint64_t> unsigned_of(std::string_view key, const YAML::Node* node, uint64_t max) {
  if (!node || node->IsNull()) return std::nullopt;
  // Only a plain decimal scalar is a number; a quoted "48000" is text.
  if (!node->IsScalar() || node->Tag() == "!") wrong_shape(key, "an unsigned integer");
  const std::string& s = node->Scalar();
  if (s.empty() || s.size() > 20) wrong_shape(key, "an unsigned integer");
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') wrong_shape(key, "an unsigned integer");
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) wrong_shape(key, "an unsigned integer");
    value = value * 10 + digit;
  }
  if (value > max) throw Error(fmt::format("invalid value `{}` for `{}`, expected at most {}", s, key, max));
  return value;
}

fs::path path_of(const std::string& text) {
  return fs::path(text);
}

std::string current_year() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool exists_no_throw(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace

Template parse_template_yaml(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    throw Error(e.what());
  }
  if (documents.size() > 1) throw Error("a template file holds one document");
  YAML::Node root = documents.empty() ? YAML::Node(YAML::NodeType::Map) : documents.front();
  if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
  if (!root.IsMap()) throw Error("a template must be a mapping");

  // Collect the known keys; a key given twice is refused (the library keeps both).
  static const std::set<std::string, std::less<>> kKnown = {"id",
                                                            "name",
                                                            "category",
                                                            "kind",
                                                            "unitLabel",
                                                            "numStyle",
                                                            "projectFolder",
                                                            "sessionsFolder",
                                                            "folders",
                                                            "unitSubfolders",
                                                            "stages",
                                                            "defaultSampleRate",
                                                            "defaultBitDepth",
                                                            "defaultFrameRate",
                                                            "defaultLoudness"};
  std::map<std::string, YAML::Node, std::less<>> members;
  std::set<std::string> seen;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->first.IsScalar()) continue;
    const std::string& key = it->first.Scalar();
    if (!seen.insert(key).second) throw Error(fmt::format("duplicate field `{}`", key));
    if (kKnown.count(key)) members.emplace(key, it->second);
  }
  auto find = [&](std::string_view key) -> const YAML::Node* {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  };
  auto required = [&](std::string_view key) -> const YAML::Node& {
    const YAML::Node* node = find(key);
    if (!node) throw Error(fmt::format("missing field `{}`", key));
    return *node;
  };

  Template t;
  for (std::string_view key :
       {"id", "name", "category", "unitLabel", "projectFolder", "sessionsFolder", "folders", "stages"}) {
    required(key);
  }
  t.id = text_of("id", required("id"));
  t.name = text_of("name", required("name"));
  t.category = text_of("category", required("category"));
  t.kind = optional_text("kind", find("kind"));
  t.unit_label = text_of("unitLabel", required("unitLabel"));
  if (auto style = optional_text("numStyle", find("numStyle"))) t.num_style = *style;
  t.project_folder = text_of("projectFolder", required("projectFolder"));
  t.sessions_folder = text_of("sessionsFolder", required("sessionsFolder"));
  t.folders = text_list("folders", required("folders"));
  if (const YAML::Node* node = find("unitSubfolders"); node && !node->IsNull()) {
    t.unit_subfolders = text_list("unitSubfolders", *node);
  }
  t.stages = text_list("stages", required("stages"));
  if (auto rate = unsigned_of("defaultSampleRate", find("defaultSampleRate"), UINT32_MAX)) {
    t.default_sample_rate = static_cast<uint32_t>(*rate);
  }
  if (auto depth = unsigned_of("defaultBitDepth", find("defaultBitDepth"), UINT16_MAX)) {
    t.default_bit_depth = static_cast<uint16_t>(*depth);
  }
  t.default_frame_rate = optional_text("defaultFrameRate", find("defaultFrameRate"));
  t.default_loudness = optional_text("defaultLoudness", find("defaultLoudness"));
  return t;
}

Template read_user_template(const fs::path& file) {
  std::string text = with_context("reading " + path_text(file), [&] {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) throw Error(ec.message());
    if (size > kMaxTemplateBytes) throw Error("the file is too large for a template");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error("cannot open the file");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string content = buffer.str();
    if (!is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
    return content;
  });
  return with_context("parsing " + path_text(file), [&] { return parse_template_yaml(text); });
}

std::vector<Template> load_templates(const fs::path& templates_dir) {
  std::vector<Template> list;
  for (std::string_view text : kBuiltins) {
    Template t = parse_template_yaml(std::string(text) + std::string(kCommon));
    t.builtin = true;
    list.push_back(std::move(t));
  }
  std::error_code ec;
  fs::directory_iterator it(templates_dir, ec);
  if (ec) return list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension != "yml" && extension != "yaml") continue;
    try {
      Template t = read_user_template(it->path());
      t.builtin = false;
      std::erase_if(list, [&](const Template& old) { return old.id == t.id; });
      list.push_back(std::move(t));
    } catch (const std::exception&) {
      // A template that does not read is left out without a word.
    }
  }
  return list;
}

nlohmann::ordered_json template_json(const Template& t) {
  using Json = nlohmann::ordered_json;
  Json out = Json::object();
  out["id"] = t.id;
  out["name"] = t.name;
  out["category"] = t.category;
  out["kind"] = optional_json(t.kind);
  out["unitLabel"] = t.unit_label;
  out["numStyle"] = t.num_style;
  out["projectFolder"] = t.project_folder;
  out["sessionsFolder"] = t.sessions_folder;
  out["folders"] = t.folders;
  out["unitSubfolders"] = t.unit_subfolders;
  out["stages"] = t.stages;
  out["defaultSampleRate"] = optional_json(t.default_sample_rate);
  out["defaultBitDepth"] = optional_json(t.default_bit_depth);
  out["defaultFrameRate"] = optional_json(t.default_frame_rate);
  out["defaultLoudness"] = optional_json(t.default_loudness);
  out["builtin"] = t.builtin;
  return out;
}

fs::path project_folder_name(const fs::path& root, std::string_view client, std::string_view name,
                             const Template& t, const std::optional<std::string>& kind) {
  return project_folder_choice(root, client, name, t, kind).path;
}

ProjectFolderChoice project_folder_choice(const fs::path& root, std::string_view client,
                                          std::string_view name, const Template& t,
                                          const std::optional<std::string>& kind) {
  std::string year = current_year();
  fs::path parent = root / path_of(sanitize_visible_name(client));
  std::string kind_text = kind ? *kind : t.kind.value_or("");
  std::string folder = t.project_folder;
  replace_all(folder, "{year}", year);
  replace_all(folder, "{name}", sanitize_visible_name(name));
  replace_all(folder, "{kind}", kind_text);
  replace_all(folder, " ()", "");
  folder = sanitize_visible_name(folder);

  fs::path candidate = parent / path_of(folder);
  if (!exists_no_throw(candidate)) return {candidate, false};
  std::string with_year = folder + " (" + year + ")";
  candidate = parent / path_of(with_year);
  for (int counter = 2; exists_no_throw(candidate); ++counter) {
    candidate = parent / path_of(with_year + " (" + std::to_string(counter) + ")");
  }
  return {candidate, true};
}

}  // namespace vellora
