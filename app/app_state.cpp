/*
 * Builds the state from the data folder, deriving the other paths from it and leaving both watcher
 * pointers empty. `data` is copied, not moved, because later initialisers still read it.
 */
#include "app/app_state.h"

#include "app/live/connections.h"
#include "app/live/live_state.h"
#include "core/media/media_index.h"

namespace vellora {

AppState::AppState(std::filesystem::path data, Connection connection, std::string protools_address)
    : db_path(data / kCatalogueFileName),
      data_dir(data),
      templates_dir(data / "templates"),
      bridge_dir(data / "bridge" / "reaper"),
      db(std::move(connection)),
      ptsl(PtslClient(std::move(protools_address))),
      live(std::make_shared<LiveState>()),
      media_index(std::make_shared<MediaIndex>(data / kMediaIndexFileName)),
      connections(std::make_shared<ConnectionState>()) {}

}  // namespace vellora
