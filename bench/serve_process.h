#pragma once
// Starts `vellora --serve` from the build tree with its own HOME, for benchmarks that call
// commands over loopback HTTP, and stops it again.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench {

// A running server: its port and invoke key.
struct ServeProcess {
  pid_t pid = -1;
  int port = 0;
  std::string key;

  ~ServeProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

inline std::string percent_decode(const std::string& text) {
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

// Starts the build tree's program in serve mode with HOME set to `home`; exits the benchmark
// when it cannot start.
inline void start_serve(ServeProcess& server, const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vellora";
  std::string home_env = "HOME=" + home.string();
  std::vector<char*> env{home_env.data()};
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("HOME=", 0) != 0 && std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string exe_text = exe.string(), serve = "--serve";
  char* argv[] = {exe_text.data(), serve.data(), nullptr};
  if (posix_spawn(&server.pid, exe_text.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", exe_text.c_str());
    std::exit(1);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const std::string prefix = "vellora: serving http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "unexpected output: %s\n", line.c_str());
    std::exit(1);
  }
  server.port = std::stoi(line.substr(prefix.size()));
  server.key = percent_decode(line.substr(line.find("#key=") + 5));
}

}  // namespace bench
