// The single-instance guard. With a session bus: a GApplication whose id joins the bundle id
// and a hash of the data folder, so copies with different data folders never meet. Without
// one: a Unix socket in the data folder (an abstract socket named the same way when the path
// is too long for a socket address, checked against the caller's user id).
#include "platform/single_instance.h"

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/app_dirs.h"

namespace vellora {
namespace {

std::string folder_hash(const std::filesystem::path& folder) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : folder.native()) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

class BusInstance : public SingleInstance {
 public:
  BusInstance(GApplication* app, std::function<void()> on_activate)
      : app_(app), on_activate_(std::move(on_activate)) {
    g_signal_connect(app_, "activate", G_CALLBACK(&BusInstance::activated), this);
    g_application_hold(app_);
  }
  ~BusInstance() override { g_object_unref(app_); }

 private:
  static void activated(GApplication*, gpointer self) {
    auto* me = static_cast<BusInstance*>(self);
    if (me->on_activate_) me->on_activate_();
  }
  GApplication* app_;
  std::function<void()> on_activate_;
};

class SocketInstance : public SingleInstance {
 public:
  SocketInstance(int fd, std::function<void()> on_activate) : fd_(fd), on_activate_(std::move(on_activate)) {
    GIOChannel* channel = g_io_channel_unix_new(fd_);
    g_io_add_watch(channel, G_IO_IN, &SocketInstance::incoming, this);
    g_io_channel_unref(channel);
  }
  ~SocketInstance() override { close(fd_); }

 private:
  static gboolean incoming(GIOChannel*, GIOCondition, gpointer self) {
    auto* me = static_cast<SocketInstance*>(self);
    int peer = accept4(me->fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return G_SOURCE_CONTINUE;
    ucred cred{};
    socklen_t len = sizeof cred;
    bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
    close(peer);
    if (same_user && me->on_activate_) me->on_activate_();
    return G_SOURCE_CONTINUE;
  }
  int fd_;
  std::function<void()> on_activate_;
};

bool session_bus_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

std::unique_ptr<SingleInstance> take_socket(const std::filesystem::path& data_dir,
                                            std::function<void()> on_activate) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t addr_len;
  std::string path = (data_dir / "instance.sock").native();
  bool abstract = path.size() >= sizeof(addr.sun_path);
  if (abstract) {
    std::string name = std::string(kBundleId) + "." + std::to_string(getuid()) + "." + folder_hash(data_dir);
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  } else {
    std::memcpy(addr.sun_path, path.data(), path.size());
    addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      close(client);
      return nullptr;
    }
    if (client >= 0) close(client);
    if (!abstract) unlink(path.c_str());
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server >= 0 && bind(server, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0 &&
        listen(server, 8) == 0) {
      if (!abstract) chmod(path.c_str(), 0600);
      return std::make_unique<SocketInstance>(server, std::move(on_activate));
    }
    if (server >= 0) close(server);
  }
  // No rendezvous could be made: run without the guard rather than not at all.
  return std::make_unique<SingleInstance>();
}

}  // namespace

std::unique_ptr<SingleInstance> take_single_instance(const std::filesystem::path& data_dir,
                                                     std::function<void()> on_activate) {
  if (session_bus_available()) {
    std::string id = std::string(kBundleId) + ".h" + folder_hash(data_dir);
    GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) {
      if (g_application_get_is_remote(app)) {
        g_application_activate(app);
        if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(app);
        return nullptr;
      }
      return std::make_unique<BusInstance>(app, std::move(on_activate));
    }
    if (error) g_error_free(error);
    g_object_unref(app);
  }
  return take_socket(data_dir, std::move(on_activate));
}

}  // namespace vellora
