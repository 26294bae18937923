#pragma once
// What both transports share: the invoke key, the dispatcher and its task pool, the state
// the setup step builds, and the global-shortcut facility.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "app/task_pool.h"
#include "platform/data_folder_lock.h"
#include "platform/global_shortcut.h"

namespace vellora {

// 16 bytes of the system's random source as 32 lower-case hex digits: characters that a URL,
// a header and a script string all carry as they are, so the key printed, the key a page reads
// from its address and the key its calls send are the same text. When the random source fails
// the program stops at once.
std::string make_invoke_key();

// Compares a presented key with the run's key in time that does not depend on where they
// differ.
bool key_matches(std::string_view expected, std::string_view given);

// Runs `work` on the thread of the GLib main loop (both transports run one).
void post_to_main_loop(std::function<void()> work);

// The application shell without its transport.
class ShellHost : public App {
 public:
  ShellHost();
  ~ShellHost() override;

  const std::string& invoke_key() const { return key_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  GlobalShortcuts& shortcuts() override { return *shortcuts_; }
  std::optional<std::filesystem::path> resource_dir() const override;

  // The setup step, on the main thread: builds and keeps the state, then starts the
  // background work. A failure ends the program with "Failed to setup app: ...".
  void run_setup();

  // Holds the data folder for this process alone, whatever the transport, and says `where` this
  // copy runs. When another copy holds it, says where that one runs and ends the program with
  // status 1.
  void hold_data_folder(const std::string& where);
  // Says again where this copy runs, once it knows more (the port it serves on).
  void describe_data_folder(const std::string& where);

 protected:
  void set_shortcuts(std::unique_ptr<GlobalShortcuts> shortcuts) { shortcuts_ = std::move(shortcuts); }
  // SIGINT and SIGTERM ask to quit, as the application's own quit does (busy work defers it).
  void quit_on_signals();
  // Ends the process once the event loop has returned, with `code`.
  [[noreturn]] void end_process(int code);

 private:
  std::string key_;
  TaskPool pool_;
  Dispatcher dispatcher_{*this, pool_};
  std::unique_ptr<AppState> owned_state_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<DataFolderLock> data_lock_;
};

}  // namespace vellora
