#pragma once
// Drives `vellora --serve` from a test: starts the built program with a temporary HOME,
// reads the printed address and key, calls commands over HTTP and follows the event stream.
//
//   vellora::test::ServeProcess app;                 // fresh HOME under the build tree
//   auto r = app.invoke("app_info");                 // r.status, r.body, r.json()
//   auto events = app.events();                      // subscribed when this returns
//   app.invoke("set_theme", {{"theme", "light"}});
//   auto payload = events->wait_for("theme-changed");  // the event's JSON payload

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace httplib {
class Client;
}

namespace vellora::test {

// An HTTP answer: status and body; json() parses the body.
struct HttpResult {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One event read from the stream.
struct ReceivedEvent {
  std::string name;
  nlohmann::json payload;
};

// An open GET /events stream; collects events on a thread of its own.
class EventStream {
 public:
  EventStream(int port, std::string key, std::string window);
  ~EventStream();
  // The payload of the next event named `name` not yet taken, waiting up to `timeout`.
  std::optional<nlohmann::json> wait_for(std::string_view name,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every event received so far.
  std::vector<ReceivedEvent> received();

 private:
  void feed(std::string_view bytes);
  std::unique_ptr<httplib::Client> client_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::vector<ReceivedEvent> events_;
  std::vector<bool> taken_;
  bool connected_ = false;
  bool ended_ = false;
};

// Options for starting the program.
struct ServeOptions {
  // HOME for the program; a fresh folder when empty.
  std::filesystem::path home;
  // Extra environment variables (name, value).
  std::vector<std::pair<std::string, std::string>> env;
};

// A running `vellora --serve`, ended when the object goes.
class ServeProcess {
 public:
  explicit ServeProcess(ServeOptions options = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& key() const { return key_; }
  const std::filesystem::path& home() const { return home_; }
  // HOME/.local/share/app.vellora.desktop
  std::filesystem::path data_dir() const;
  // What the program wrote on standard error so far.
  std::string stderr_text() const;

  // POST /invoke/<command> with `args` as the body and the run's key.
  HttpResult invoke(std::string_view command, const nlohmann::json& args = nlohmann::json::object());
  // POST /invoke/<command> with a raw body and the given headers (no key unless given).
  HttpResult post(std::string_view path, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers);
  // GET `path` with the given headers.
  HttpResult get(std::string_view path, const std::vector<std::pair<std::string, std::string>>& headers = {});

  // Opens an event stream for `window`; subscribed when this returns.
  std::unique_ptr<EventStream> events(std::string window = "main");

  // Sends `signal` and waits for the exit status (as from waitpid); -1 after the deadline.
  int stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  std::unique_ptr<TempDir> own_home_;
  std::filesystem::path home_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string key_;
  std::unique_ptr<httplib::Client> client_;
};

// The first "live-changed" whose "connected" list `accept` takes, within `limit`.
template <typename Accept>
std::optional<nlohmann::json> wait_connected(EventStream& events, Accept accept, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto live = events.wait_for("live-changed", std::chrono::seconds(1));
    if (live && accept((*live)["connected"])) return live;
  }
  return std::nullopt;
}

// Decodes %XX escapes.
std::string percent_decode(std::string_view text);

// The path of the built program.
std::filesystem::path vellora_binary();

}  // namespace vellora::test
