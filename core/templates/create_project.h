#pragma once
// Making a new project on disk from a project template: its folders, one folder and a first
// session per unit, the project record, and its entry in the catalogue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class Connection;
struct Template;

// What the new-project dialog asks for.
struct CreateProjectInput {
  std::filesystem::path root;
  std::string template_id;
  std::string client;
  std::string name;
  std::optional<std::string> kind;
  std::optional<std::string> due;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> bit_depth;
  std::optional<std::string> frame_rate;
  std::optional<std::string> loudness;
  std::vector<std::string> units;
  std::optional<std::string> daw;           // a key of the DAW table; anything else makes no sessions
  std::optional<std::string> daw_template;  // a session file or bundle copied as each first session
};

// Reads the dialog's request from JSON text: "root", "templateId", "client" and "name"
// required; a key twice or a value of the wrong type throws Error.
CreateProjectInput parse_create_project_input(std::string_view text);

// The project just made.
struct CreatedProject {
  std::string id;
  std::filesystem::path path;
};

// The folder a request would make, without making anything: the names made safe for the disk
// and the first free one; `taken` when the plain name is in use so a year or a number was added.
// The same errors as `create_project` for an unknown template, a blank name or client, a root
// that isn't absolute and names that lead outside the library folder.
struct ProjectFolderPreview {
  std::filesystem::path path;
  bool taken = false;
};
ProjectFolderPreview preview_project_folder(const std::vector<Template>& templates,
                                            const CreateProjectInput& input);

// Makes the project and catalogues it through `db` (the caller holds it), all or nothing: when
// a step fails, the folders it made (the client's too when new) and the rows it wrote go again. Errors:
// "Unknown template <id>", "Give the project a name", "Choose or type a client or artist", a template folder
// outside the project, "The session template <path> was not found", and those of the folders, sessions,
// record and scan.
CreatedProject create_project(Connection& db, const std::vector<Template>& templates,
                              const CreateProjectInput& input);

// Runs one step of catalogue work with the catalogue held, for as long as that step takes.
using WithCatalogue = std::function<void(const std::function<void(Connection&)>&)>;

// The same, holding the catalogue only for its own steps (the scan of the new project and the
// forgetting of a failed one), never while folders are made or session files copied.
CreatedProject create_project(const WithCatalogue& with_catalogue, const std::vector<Template>& templates,
                              const CreateProjectInput& input);

}  // namespace vellora
