#pragma once
// One running copy per user and data folder. A second start hands over to the running copy
// (which shows its main window) and ends.

#include <filesystem>
#include <functional>
#include <memory>

namespace vellora {

// The guard of the running copy; keep it for the life of the process.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
};

// Takes the guard keyed by the bundle id and `data_dir`: through the session bus when one
// exists, else through a socket in the data folder. Returns none when another copy runs
// (it has been told to show itself). `on_activate` runs on the main loop whenever a later
// copy starts. Needs the GLib main loop to deliver activations.
std::unique_ptr<SingleInstance> take_single_instance(const std::filesystem::path& data_dir,
                                                     std::function<void()> on_activate);

}  // namespace vellora
