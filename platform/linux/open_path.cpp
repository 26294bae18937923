// Opening uses the desktop's opener program; revealing asks the file manager over D-Bus
// (org.freedesktop.FileManager1 ShowItems) and opens the parent folder when nobody answers.
#include "platform/open_path.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace vellora {
namespace {

// How long an opening waits for the opener's verdict. The opener of a desktop environment hands
// the file on and exits at once; without one it may run the application in the foreground, and
// then a program still running after this long has started.
constexpr auto kOpenerVerdict = std::chrono::milliseconds(4000);

// Starts `program` with one argument and does not wait; the child is reaped by GLib.
void spawn_with_argument(const char* program, const std::string& argument) {
  const char* argv[] = {program, argument.c_str(), nullptr};
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                              nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string text = error ? error->message : "cannot start " + std::string(program);
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
}

// The opener takes options and URLs as well as paths: only an absolute path, handed over as a
// file:// URI, can never be read as either.
std::string file_uri(const std::string& path) {
  if (path.empty() || path.front() != '/') throw std::runtime_error(path + " is not a full path");
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error ? error->message : "cannot make a URI of " + path;
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

std::string parent_folder(const std::string& path) {
  std::filesystem::path p(path);
  auto parent = p.parent_path();
  return parent.empty() ? std::string("/") : parent.string();
}

// The opener's verdict: the last line it wrote on its error output (before it, xdg-open lists
// every fallback program it tried), without its "xdg-open: " prefix.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (auto start = text.rfind('\n'); start != std::string::npos) text.erase(0, start + 1);
  if (text.rfind("xdg-open: ", 0) == 0) text.erase(0, 10);
  return text;
}

// Reads what is waiting on the non-blocking descriptor `fd` into `out`, keeping the last 4 KiB.
void drain(int fd, std::string& out) {
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    out.append(buffer, std::size_t(n));
    if (out.size() > 4096) out.erase(0, out.size() - 4096);
  }
}

}  // namespace

void open_with_default_app(const std::string& path) {
  const std::string uri = file_uri(path);
  const std::string name = std::filesystem::path(path).filename().string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw std::runtime_error("Couldn't open " + name + ": it isn't there any more");

  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GPid pid = 0;
  int err_fd = -1;
  GError* error = nullptr;
  gboolean ok =
      g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                               static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                        G_SPAWN_CHILD_INHERITS_STDIN),
                               nullptr, nullptr, &pid, nullptr, nullptr, &err_fd, &error);
  if (!ok) {
    std::string text = error ? error->message : "cannot start xdg-open";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  fcntl(err_fd, F_SETFL, fcntl(err_fd, F_GETFL) | O_NONBLOCK);

  std::string said;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    drain(err_fd, said);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    // Still running: the application started in the foreground. Its error output is read to the
    // end so it never blocks on a full pipe, and it is reaped when it exits.
    std::thread([pid, err_fd] {
      fcntl(err_fd, F_SETFL, fcntl(err_fd, F_GETFL) & ~O_NONBLOCK);
      char buffer[512];
      while (read(err_fd, buffer, sizeof buffer) > 0) {
      }
      close(err_fd);
      waitpid(pid, nullptr, 0);
    }).detach();
    return;
  }
  drain(err_fd, said);
  close(err_fd);
  if (done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string why = last_line(said);
  if (why.empty()) {
    // xdg-open's exit codes: 2 the file is missing, 3 no program to open it with, 4 the opening failed.
    int code = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    why = code == 2   ? "it isn't there any more"
          : code == 3 ? "no application is set up to open it"
                      : "the opener failed";
  }
  throw std::runtime_error("Couldn't open " + name + ": " + why);
}

void reveal_in_file_manager(const std::string& path) {
  // Checked before anything runs: the fallback below opens the parent folder the same way.
  file_uri(path);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    spawn_with_argument("xdg-open", file_uri(parent_folder(path)));
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  auto* fallback = new std::string(file_uri(parent_folder(path)));
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
        GError* call_error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
        if (reply) {
          g_variant_unref(reply);
          return;
        }
        if (call_error) g_error_free(call_error);
        try {
          spawn_with_argument("xdg-open", *folder);
        } catch (...) {
          // The call has answered already; nobody is left to tell.
        }
      },
      fallback);
  g_object_unref(bus);
}

}  // namespace vellora
