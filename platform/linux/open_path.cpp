// Opening uses the desktop's opener program; revealing asks the file manager over D-Bus
// (org.freedesktop.FileManager1 ShowItems) when the session bus has one, and opens the folder
// that holds the item otherwise.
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

#include "platform/launch_app.h"

namespace vellora {
namespace {

// How long an opening waits for the opener's verdict. The opener of a desktop environment hands
// the file on and exits at once; without one it may run the application in the foreground, and
// then a program still running after this long has started.
constexpr auto kOpenerVerdict = std::chrono::milliseconds(4000);

// How long revealing asks the session bus whether a file manager is there.
constexpr int kBusQueryMs = 1000;

[[noreturn]] void throw_gerror(GError* error, const std::string& fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  throw std::runtime_error(text);
}

// The opener takes options and URLs as well as paths: only an absolute path, handed over as a
// file:// URI, can never be read as either.
std::string file_uri(const std::string& path) {
  if (path.empty() || path.front() != '/') throw std::runtime_error(path + " is not a full path");
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) throw_gerror(error, "cannot make a URI of " + path);
  std::string out(uri);
  g_free(uri);
  return out;
}

std::string parent_folder(const std::string& path) {
  std::filesystem::path p(path);
  auto parent = p.parent_path();
  return parent.empty() ? std::string("/") : parent.string();
}

std::string name_of(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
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

// What the opener made of a URI.
struct Verdict {
  bool taken = false;
  // The opener itself couldn't be started (none is installed).
  bool no_opener = false;
  // Its exit status; -1 when it did not exit normally.
  int code = -1;
  // Its own words, or a description of its exit status.
  std::string reason;
};

// Runs the desktop's opener on `uri` in the launch environment and waits up to kOpenerVerdict
// for it; `no_opener`, with the system's text, when it cannot be started.
Verdict run_opener(const std::string& uri) {
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  LaunchEnvironment env;
  GPid pid = 0;
  int err_fd = -1;
  GError* error = nullptr;
  gboolean ok =
      g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), env.envp(),
                               static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                        G_SPAWN_CHILD_INHERITS_STDIN),
                               nullptr, nullptr, &pid, nullptr, nullptr, &err_fd, &error);
  if (!ok) {
    Verdict none;
    none.no_opener = true;
    none.reason = error && error->message ? error->message : "cannot start xdg-open";
    if (error) g_error_free(error);
    return none;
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
    return {true, false, -1, {}};
  }
  drain(err_fd, said);
  close(err_fd);
  Verdict verdict;
  verdict.code = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  verdict.taken = verdict.code == 0;
  verdict.reason = last_line(said);
  if (verdict.reason.empty()) verdict.reason = "xdg-open ended with status " + std::to_string(verdict.code);
  return verdict;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// What the user can do when the opener refused `path` with `code` (xdg-open's exit codes: 3 no
// program to open it with, 4 the program failed).
std::string what_to_do(const std::string& path, int code) {
  if (is_folder(path)) {
    return "no file manager here opens folders. Open it from the file manager you use.";
  }
  if (code == 3) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::string kind = extension.empty() ? std::string("it") : extension + " files";
    return "no application here is set up to open " + kind +
           ". Install one (or make one the default for them), or open it from the application you use.";
  }
  return "the application set up to open it didn't start. Open it from the application you use.";
}

bool file_manager_on_bus(GDBusConnection* bus) {
  auto ask = [&](const char* method, GVariant* arguments, const char* type) -> GVariant* {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments,
        G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs, nullptr, &error);
    if (error) g_error_free(error);
    return reply;
  };
  constexpr const char* kName = "org.freedesktop.FileManager1";
  bool found = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kName), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    found = has;
  }
  if (found) return true;
  if (GVariant* names = ask("ListActivatableNames", nullptr, "(as)")) {
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const char* name = nullptr;
    while (!found && g_variant_iter_next(iter, "&s", &name)) found = std::string_view(name) == kName;
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  return found;
}

// Opens the folder that holds `path`, waiting for the opener's verdict; throws OpenFailed when
// nothing could show it.
void open_holding_folder(const std::string& path) {
  std::string folder = parent_folder(path);
  Verdict verdict = run_opener(file_uri(folder));
  if (verdict.taken) return;
  if (verdict.no_opener) {
    throw OpenFailed("Couldn't show " + name_of(path) +
                         ": no program is set up here to open files and folders (xdg-open isn't installed). "
                         "It is in " +
                         folder + ".",
                     verdict.reason);
  }
  throw OpenFailed("Couldn't show " + name_of(path) +
                       ": no file manager here opens folders. Look for it in " + folder +
                       " with the file manager you use.",
                   verdict.reason);
}

}  // namespace

void open_with_default_app(const std::string& path) {
  const std::string uri = file_uri(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw std::runtime_error("Couldn't open " + name_of(path) + ": it isn't there any more");
  Verdict verdict = run_opener(uri);
  if (verdict.taken) return;
  if (verdict.no_opener) {
    throw OpenFailed("Couldn't open " + name_of(path) +
                         ": no program is set up here to open files (xdg-open isn't installed). It is in " +
                         parent_folder(path) + ".",
                     verdict.reason);
  }
  throw OpenFailed("Couldn't open " + name_of(path) + ": " + what_to_do(path, verdict.code), verdict.reason);
}

void reveal_in_file_manager(const std::string& path) {
  // Checked before anything runs: the folder is opened the same way.
  file_uri(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw std::runtime_error("Couldn't show " + name_of(path) + ": it isn't there any more");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (bus == nullptr || !file_manager_on_bus(bus)) {
    if (bus) g_object_unref(bus);
    open_holding_folder(path);
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  // Waited for (the command runs off the main loop): a file manager that refuses, or doesn't
  // answer within 5 s, hands over to opening the holding folder, whose failure is reported.
  GError* call_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &call_error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  if (call_error) g_error_free(call_error);
  open_holding_folder(path);
}

}  // namespace vellora
