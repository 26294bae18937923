// Serve mode's cost per command call: POST /invoke/app_info and /invoke/get_settings against a
// running `vellora --serve` (HTTP, key check, hop to the main loop, dispatcher, reply), with a
// bare loopback HTTP server in this process answering the same request as the reference.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

double per_call_us(httplib::Client& client, const std::string& path, const httplib::Headers& headers,
                   int calls) {
  for (int i = 0; i < 50; ++i) client.Post(path, headers, "{}", "application/json");
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto res = client.Post(path, headers, "{}", "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "call to %s failed\n", path.c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vellora";
  fs::path home = fs::temp_directory_path() / ("vellora-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  std::string home_env = "HOME=" + home.string();
  std::vector<char*> env{home_env.data()};
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("HOME=", 0) != 0 && std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exe_text = exe.string(), serve = "--serve";
  char* argv[] = {exe_text.data(), serve.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe_text.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", exe_text.c_str());
    return 1;
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const std::string prefix = "vellora: serving http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "unexpected output: %s\n", line.c_str());
    return 1;
  }
  int port = std::stoi(line.substr(prefix.size()));
  std::string key = percent_decode(line.substr(line.find("#key=") + 5));

  httplib::Server reference;
  reference.set_tcp_nodelay(true);
  reference.Post("/invoke/app_info", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"version":"0.1.0","platform":"linux","dataDir":"/x","assistantShortcut":"Control+Alt+Space"})",
        "application/json");
  });
  int reference_port = reference.bind_to_any_port("127.0.0.1");
  std::thread([&] { reference.listen_after_bind(); }).detach();

  const int calls = 2000;
  httplib::Client app("127.0.0.1", port);
  app.set_tcp_nodelay(true);
  app.set_keep_alive(true);
  httplib::Client bare("127.0.0.1", reference_port);
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive(true);
  httplib::Headers headers{{"X-Vellora-Key", key}};
  double bare_us = per_call_us(bare, "/invoke/app_info", headers, calls);
  double info_us = per_call_us(app, "/invoke/app_info", headers, calls);
  double settings_us = per_call_us(app, "/invoke/get_settings", headers, calls);
  std::printf("bare loopback HTTP call: %.1f us\n", bare_us);
  std::printf("app_info through serve mode: %.1f us (%.2fx the bare call)\n", info_us, info_us / bare_us);
  std::printf("get_settings through serve mode: %.1f us (%.2fx the bare call)\n", settings_us,
              settings_us / bare_us);

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(home);
  reference.stop();
  return 0;
}
