#pragma once
// Project templates: the eight built into the program and the user's YAML files
// in the templates folder, which may add templates or replace built-ins by id.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// One project template: folders, unit naming and numbering, stages, defaults.
struct Template {
  std::string id;
  std::string name;
  std::string category;
  std::optional<std::string> kind;
  std::string unit_label;
  std::string num_style = "digits";
  std::string project_folder;  // pattern with "{year}", "{name}", "{kind}"
  std::string sessions_folder;
  std::vector<std::string> folders;
  std::vector<std::string> unit_subfolders;
  std::vector<std::string> stages;
  std::optional<uint32_t> default_sample_rate;
  std::optional<uint16_t> default_bit_depth;
  std::optional<std::string> default_frame_rate;
  std::optional<std::string> default_loudness;
  bool builtin = false;

  bool operator==(const Template&) const = default;
};

// Reads one template from YAML text. Strict: the text must be a mapping with
// every required key, no key twice and values of the right shape. Throws Error.
Template parse_template_yaml(std::string_view text);

// Reads a user template file: "reading <path>" or "parsing <path>" errors with
// the cause beneath.
Template read_user_template(const std::filesystem::path& file);

// The built-ins followed by the user's templates from `templates_dir` (files
// ending in .yml or .yaml, any case); a user template replaces every earlier one
// with its id and goes to the end. Files that do not read are skipped silently.
std::vector<Template> load_templates(const std::filesystem::path& templates_dir);

// The template as the front end receives it: sixteen keys, absent values null.
nlohmann::ordered_json template_json(const Template& t);

// A free folder for a new project: `root`/<client made safe>/<pattern filled in>,
// with " (<year>)" and then " (<year>) (2)", " (3)" ... added while the name is
// taken. Creates nothing. `year` is the current local year as text.
std::filesystem::path project_folder_name(const std::filesystem::path& root, std::string_view client,
                                          std::string_view name, const Template& t,
                                          const std::optional<std::string>& kind);

// The folder `project_folder_name` picks, and whether the plain name was taken so a year or a
// number was added.
struct ProjectFolderChoice {
  std::filesystem::path path;
  bool taken = false;
};
ProjectFolderChoice project_folder_choice(const std::filesystem::path& root, std::string_view client,
                                          std::string_view name, const Template& t,
                                          const std::optional<std::string>& kind);

}  // namespace vellora
