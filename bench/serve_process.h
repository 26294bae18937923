#pragma once
// Starts `vellora --serve` from the build tree with its own HOME, for benchmarks that call
// commands over loopback HTTP, and stops it again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One kept-alive connection that posts commands and reads each reply's body straight into one
// buffer in large reads, as a browser's network stack does. cpp-httplib's client reads 4 KB
// per call with a poll before each, which on a reply of megabytes costs more than the server's
// own sending, so it would measure that client rather than serve mode.
class InvokeConnection {
 public:
  InvokeConnection(int port, std::string key) : port_(port), key_(std::move(key)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "cannot connect to port %d\n", port);
      std::exit(1);
    }
  }
  ~InvokeConnection() { close(fd_); }
  InvokeConnection(const InvokeConnection&) = delete;
  InvokeConnection& operator=(const InvokeConnection&) = delete;

  // Posts `body` to /invoke/<command>; returns the status and leaves the reply's body in `reply`.
  int post(const std::string& command, const std::string& body, std::string& reply) {
    std::string request =
        "POST /invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nX-Vellora-Key: " + key_ +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return -1;
      sent += static_cast<size_t>(n);
    }
    // The head, then exactly Content-Length bytes of body.
    size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return -1;
    }
    std::string head = pending_.substr(0, head_end);
    pending_.erase(0, head_end + 4);
    int status = std::atoi(head.c_str() + head.find(' ') + 1);
    size_t length = 0;
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0)
        length = std::stoul(head.substr(at + 15));
    }
    // Whatever came with the head, then the rest straight into the reply.
    size_t have = std::min(length, pending_.size());
    reply.assign(pending_, 0, have);
    pending_.erase(0, have);
    reply.resize(length);
    while (have < length) {
      ssize_t n = recv(fd_, reply.data() + have, length - have, 0);
      if (n <= 0) return -1;
      have += static_cast<size_t>(n);
    }
    return status;
  }

 private:
  bool receive() {
    char buffer[64 * 1024];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  int port_;
  std::string key_;
  std::string pending_;
};

}  // namespace bench
