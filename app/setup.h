#pragma once
// The setup step: prepares the data folder, opens the catalogue, records interrupted
// batches, builds the application state, and starts the background work.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellora {

class App;
struct AppState;

// Steps up to building the state: creates the data folder, "templates" and the REAPER
// bridge folders, opens the catalogue, recovers interrupted batches and reads the Pro Tools
// address. Throws when the data folder or "templates" cannot be created or the catalogue
// cannot be opened.
std::unique_ptr<AppState> build_app_state(const std::filesystem::path& data_dir);

// The steps after the state is stored: the MP3 encoder's search folders, the folder watcher
// and rescan, the background threads, and the assistant's global shortcut. Problems are
// logged; start-up goes on.
void start_app_work(App& app);

// Twelve seconds after start, labels the project folders for the file manager once in the
// life of the catalogue.
void folder_meta_thread(const std::filesystem::path& db_path);

// Adds the resource folder's "lame" folder, the folder itself and "Frameworks" beside it to
// the MP3 encoder's search folders, in that order; none without a resource folder.
void register_lame_folders(const std::optional<std::filesystem::path>& resource_dir);

// The text that ends the program when setup fails.
std::string setup_failure_text(const std::exception& e);

// Unregisters every global shortcut, then registers the assistant's unless `behaviour` is
// "off" (which hides the assistant instead); a failure is logged, never raised.
void register_assistant_shortcut(App& app, const std::string& behaviour);

}  // namespace vellora
