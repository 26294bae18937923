#include "support/serve_harness.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vellora::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_first_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("vellora --serve printed no address; got: " + line);
}

httplib::Headers to_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
  httplib::Headers out;
  for (const auto& [k, v] : headers) out.emplace(k, v);
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::filesystem::path vellora_binary() {
  return std::filesystem::path(VELLORA_BINARY_DIR) / "bin" / "vellora";
}

ServeProcess::ServeProcess(ServeOptions options) {
  if (options.home.empty()) {
    own_home_ = std::make_unique<TempDir>();
    home_ = own_home_->path() / "home";
  } else {
    home_ = options.home;
  }
  std::filesystem::create_directories(home_);
  stderr_path_ = home_.parent_path() / ("vellora-stderr-" + std::to_string(getpid()) + "-" +
                                        std::to_string(Clock::now().time_since_epoch().count()) + ".txt");

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
        name == "XDG_DOWNLOAD_DIR" || name == "ASAN_OPTIONS")
      continue;
    bool replaced = false;
    for (const auto& [k, v] : options.env) replaced = replaced || k == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + home_.string());
  env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
  for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string exe = vellora_binary().string();
  std::string serve = "--serve";
  char* argv[] = {exe.data(), serve.data(), nullptr};
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
  }
  std::string line;
  try {
    line = read_first_line(out[0], std::chrono::seconds(60));
  } catch (...) {
    close(out[0]);
    stop(SIGKILL);
    throw;
  }
  close(out[0]);
  const std::string prefix = "vellora: serving http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + line);
  size_t slash = line.find('/', prefix.size());
  port_ = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
  size_t key_at = line.find("#key=");
  if (key_at == std::string::npos) throw std::runtime_error("no key in: " + line);
  key_ = percent_decode(line.substr(key_at + 5));
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_tcp_nodelay(true);
  client_->set_read_timeout(std::chrono::seconds(120));
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0 && stop(SIGTERM) == -1) stop(SIGKILL);
}

std::filesystem::path ServeProcess::data_dir() const {
  return home_ / ".local" / "share" / "app.vellora.desktop";
}

std::string ServeProcess::stderr_text() const {
  return read_file(stderr_path_);
}

HttpResult ServeProcess::invoke(std::string_view command, const nlohmann::json& args) {
  return post("/invoke/" + std::string(command), args.dump(), {{"X-Vellora-Key", key_}});
}

HttpResult ServeProcess::post(std::string_view path, std::string_view body,
                              const std::vector<std::pair<std::string, std::string>>& headers) {
  auto res = client_->Post(std::string(path), to_headers(headers), std::string(body), "application/json");
  if (!res)
    throw std::runtime_error("POST " + std::string(path) + " failed: " + httplib::to_string(res.error()));
  HttpResult out{res->status, res->body, {}};
  for (const auto& [k, v] : res->headers) out.headers[k] = v;
  return out;
}

HttpResult ServeProcess::get(std::string_view path,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  auto res = client_->Get(std::string(path), to_headers(headers));
  if (!res)
    throw std::runtime_error("GET " + std::string(path) + " failed: " + httplib::to_string(res.error()));
  HttpResult out{res->status, res->body, {}};
  for (const auto& [k, v] : res->headers) out.headers[k] = v;
  return out;
}

std::unique_ptr<EventStream> ServeProcess::events(std::string window) {
  return std::make_unique<EventStream>(port_, key_, std::move(window));
}

int ServeProcess::stop(int signal, std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

EventStream::EventStream(int port, std::string key, std::string window)
    : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  client_->set_read_timeout(std::chrono::seconds(3600));
  std::string path = "/events?window=" + window;
  httplib::Headers headers{{"X-Vellora-Key", key}};
  reader_ = std::thread([this, path, headers] {
    client_->Get(path, headers, [this](const char* data, size_t size) {
      feed(std::string_view(data, size));
      return true;
    });
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  });
  bool open;
  {
    std::unique_lock lock(mutex_);
    open =
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return connected_ || ended_; }) && connected_;
  }
  if (!open) {
    client_->stop();
    reader_.join();
    throw std::runtime_error("the event stream did not open");
  }
}

EventStream::~EventStream() {
  client_->stop();
  if (reader_.joinable()) reader_.join();
}

void EventStream::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  size_t end;
  while ((end = pending_.find("\n\n")) != std::string::npos) {
    std::string frame = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    if (frame.rfind(": connected", 0) == 0) connected_ = true;
    ReceivedEvent event;
    bool has_name = false;
    size_t start = 0;
    while (start <= frame.size()) {
      size_t nl = frame.find('\n', start);
      std::string line = frame.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (line.rfind("event: ", 0) == 0) {
        event.name = line.substr(7);
        has_name = true;
      } else if (line.rfind("data: ", 0) == 0) {
        event.payload = nlohmann::json::parse(line.substr(6));
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    if (has_name) {
      events_.push_back(std::move(event));
      taken_.push_back(false);
    }
  }
  changed_.notify_all();
}

std::optional<nlohmann::json> EventStream::wait_for(std::string_view name,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (!taken_[i] && events_[i].name == name) {
        found = events_[i].payload;
        taken_[i] = true;
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<ReceivedEvent> EventStream::received() {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace vellora::test
