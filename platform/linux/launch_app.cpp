// Applications are the desktop entries of the XDG application folders, read and launched
// through GIO (GDesktopAppInfo), which honours each entry's Exec field codes, TryExec and
// D-Bus activation; a file alone goes to xdg-open.
#include "platform/launch_app.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/app_dirs.h"

extern char** environ;

namespace vellora {
namespace {

namespace fs = std::filesystem;

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

[[noreturn]] void throw_gerror(GError* error, const std::string& fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  throw std::runtime_error(text);
}

// The names of the variables of this process's environment that a launched program must not see.
std::vector<std::string> dropped_variables() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (dropped_before_launch(name)) names.emplace_back(name);
  }
  return names;
}

// Reads one entry into `out` unless its id was seen in a more important folder.
void add_entry(const fs::path& file, std::string id, std::set<std::string>& seen,
               std::vector<InstalledApplication>& out) {
  // An entry counts for its id even when it is hidden or broken: that is how a user's own entry
  // hides the system's.
  if (!seen.insert(id).second) return;
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return;
  char* name = g_desktop_app_info_get_string(info.get(), "Name");
  if (name == nullptr) return;
  out.push_back({std::move(id), name, file});
  g_free(name);
}

bool is_entry(const fs::path& file) {
  return file.extension() == ".desktop";
}

// The parts of a text: runs of digits and runs of everything else.
std::string_view next_run(std::string_view text, size_t& at) {
  size_t start = at;
  bool digits = text[at] >= '0' && text[at] <= '9';
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') == digits)) ++at;
  return text.substr(start, at - start);
}

}  // namespace

bool dropped_before_launch(std::string_view variable) {
  // Each of these makes the started program load code it didn't ask for: the dynamic loader's
  // own (LD_AUDIT is read even where LD_PRELOAD is not) and GIO's modules in the opener.
  return variable.starts_with("PYTHON") || variable.starts_with("RESOLVE_") ||
         variable == "LD_LIBRARY_PATH" || variable == "LD_PRELOAD" || variable == "LD_AUDIT" ||
         variable == "GIO_EXTRA_MODULES";
}

std::vector<std::string> launch_environment() {
  std::vector<std::string> kept;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!dropped_before_launch(entry.substr(0, entry.find('=')))) kept.emplace_back(entry);
  }
  return kept;
}

LaunchEnvironment::LaunchEnvironment() : entries_(launch_environment()) {
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

std::vector<fs::path> application_search_folders() {
  std::vector<fs::path> dirs = application_list_dirs();
  // The user's own folder is the most important, wherever application_list_dirs names it.
  if (auto user = user_applications_dir()) {
    auto found = std::find(dirs.begin(), dirs.end(), *user);
    if (found != dirs.end()) std::rotate(dirs.begin(), found, found + 1);
  }
  return dirs;
}

std::vector<InstalledApplication> installed_applications(const std::vector<fs::path>& folders) {
  std::vector<InstalledApplication> out;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      std::error_code type_ec;
      if (is_entry(path) && it->is_regular_file(type_ec)) {
        add_entry(path, path.filename().string(), seen, out);
        continue;
      }
      // Vendors may keep their entries in a folder of their own; its name becomes part of the id.
      if (!it->is_directory(type_ec)) continue;
      std::error_code sub_ec;
      fs::directory_iterator sub(path, sub_ec);
      if (sub_ec) continue;
      for (; sub != fs::directory_iterator(); sub.increment(sub_ec)) {
        if (sub_ec) break;
        std::error_code file_ec;
        if (is_entry(sub->path()) && sub->is_regular_file(file_ec)) {
          add_entry(sub->path(), path.filename().string() + "-" + sub->path().filename().string(), seen, out);
        }
      }
    }
  }
  return out;
}

int compare_with_numbers(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::string_view x = next_run(a, i);
    std::string_view y = next_run(b, j);
    bool x_digits = x[0] >= '0' && x[0] <= '9';
    bool y_digits = y[0] >= '0' && y[0] <= '9';
    if (x_digits && y_digits) {
      // By value: leading zeros do not count, then the longer run is the greater number.
      std::string_view xv = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      std::string_view yv = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (xv.size() != yv.size()) return xv.size() < yv.size() ? -1 : 1;
      if (int c = xv.compare(yv); c != 0) return c < 0 ? -1 : 1;
      continue;
    }
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::optional<InstalledApplication> choose_application(const std::vector<InstalledApplication>& apps,
                                                       const std::vector<std::string_view>& prefixes) {
  std::optional<InstalledApplication> best;
  for (const auto& app : apps) {
    bool named = false;
    for (auto prefix : prefixes) named = named || app.name.starts_with(prefix);
    if (!named) continue;
    if (!best || compare_with_numbers(app.name, best->name) > 0) best = app;
  }
  return best;
}

void launch_application(const fs::path& entry, const std::optional<std::string>& file) {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!info) throw std::runtime_error("The application entry " + entry.string() + " can't be launched");
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const auto& name : dropped_variables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  GList* uris = nullptr;
  std::string uri;
  if (file) {
    GError* error = nullptr;
    char* made = g_filename_to_uri(file->c_str(), nullptr, &error);
    if (made == nullptr) throw_gerror(error, "cannot make a URI of " + *file);
    uri = made;
    g_free(made);
    uris = g_list_append(uris, uri.data());
  }
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_uris(G_APP_INFO(info.get()), uris, context.get(), &error);
  g_list_free(uris);
  if (!ok) throw_gerror(error, "cannot start " + entry.filename().string());
}

}  // namespace vellora
