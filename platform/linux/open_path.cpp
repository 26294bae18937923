// Opening uses the desktop's opener program; revealing asks the file manager over D-Bus
// (org.freedesktop.FileManager1 ShowItems) and opens the parent folder when nobody answers.
#include "platform/open_path.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace vellora {
namespace {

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

}  // namespace

void open_with_default_app(const std::string& path) {
  spawn_with_argument("xdg-open", file_uri(path));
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
