#include "platform/front_app.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vellora {

// One connection to the X server of DISPLAY, kept between readings and made again after the
// server went away. XCB reports a failed request with its reply instead of through a
// process-wide error handler, so this thread never disturbs the toolkit's own connection.
struct FrontApp::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  std::chrono::steady_clock::time_point next_attempt{};

  ~Connection() { close(); }

  void close() {
    if (xcb) xcb_disconnect(xcb);
    xcb = nullptr;
  }

  xcb_atom_t atom(const char* name) {
    // Made when missing: without a window manager yet, the atoms appear only once one sets them.
    auto cookie = xcb_intern_atom(xcb, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(xcb, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
  }

  bool open() {
    if (xcb && !xcb_connection_has_error(xcb)) return true;
    close();
    auto now = std::chrono::steady_clock::now();
    if (now < next_attempt) return false;
    // A display that refuses is asked again a little later, not on every reading.
    next_attempt = now + std::chrono::seconds(5);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    int screen_number = 0;
    xcb = xcb_connect(display, &screen_number);
    if (xcb_connection_has_error(xcb)) {
      close();
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      close();
      return false;
    }
    root = it.data->root;
    active_window = atom("_NET_ACTIVE_WINDOW");
    wm_pid = atom("_NET_WM_PID");
    net_wm_name = atom("_NET_WM_NAME");
    return true;
  }

  // The first 32-bit value of a property, whatever type its writer gave it, or none.
  std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    auto cookie = xcb_get_property(xcb, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
      value = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }

  // A text property of 8-bit items, up to 4 KiB (a title is far shorter), or none.
  std::optional<std::string> text(xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    auto cookie = xcb_get_property(xcb, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::string> value;
    if (reply->format == 8 && reply->type != XCB_ATOM_NONE) {
      value.emplace(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
  }

  // Every 32-bit item of a property, up to 4096 of them, or none.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property) {
    std::vector<uint32_t> values;
    if (property == XCB_ATOM_NONE) return values;
    auto cookie = xcb_get_property(xcb, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, nullptr);
    if (!reply) return values;
    if (reply->format == 32) {
      const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(items, items + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  bool viewable(xcb_window_t window) {
    auto cookie = xcb_get_window_attributes(xcb, window);
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(xcb, cookie, nullptr);
    if (!reply) return false;
    const bool shown = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
  }

  // The top-level windows, bottom first: the window manager's stacking list, or the root's
  // children when no window manager keeps one.
  std::vector<uint32_t> stacking() {
    std::vector<uint32_t> windows = cardinals(root, atom("_NET_CLIENT_LIST_STACKING"));
    if (!windows.empty()) return windows;
    auto cookie = xcb_query_tree(xcb, root);
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(xcb, cookie, nullptr);
    if (!reply) return windows;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    windows.assign(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
    return windows;
  }

  std::optional<xcb_window_t> front_window() {
    // A Wayland session may still run an X server for older programs, which sees only their
    // windows: its answer would be wrong whenever a Wayland window is in front.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return std::nullopt;
    if (!open()) return std::nullopt;
    auto window = cardinal(root, active_window);
    if (!window || *window == 0) return std::nullopt;
    return *window;
  }
};

FrontApp::FrontApp() : connection_(std::make_unique<Connection>()) {}
FrontApp::~FrontApp() = default;

std::optional<pid_t> FrontApp::pid() {
  auto window = connection_->front_window();
  if (!window) return std::nullopt;
  auto pid = connection_->cardinal(*window, connection_->wm_pid);
  if (!pid || *pid == 0 || *pid > 0x7fffffffu) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

std::optional<std::string> FrontApp::title() {
  auto window = connection_->front_window();
  if (!window) return std::nullopt;
  if (auto name = connection_->text(*window, connection_->net_wm_name)) return name;
  return connection_->text(*window, XCB_ATOM_WM_NAME);
}

std::optional<ProcessWindow> FrontApp::top_window_of(const std::vector<pid_t>& pids) {
  Connection& x = *connection_;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((wayland && *wayland) || !x.open()) return std::nullopt;
  const xcb_atom_t window_type = x.atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dialog_type = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const std::vector<uint32_t> windows = x.stacking();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const auto pid = x.cardinal(*it, x.wm_pid);
    if (!pid || std::find(pids.begin(), pids.end(), static_cast<pid_t>(*pid)) == pids.end()) continue;
    if (!x.viewable(*it)) continue;
    ProcessWindow found;
    auto name = x.text(*it, x.net_wm_name);
    if (!name) name = x.text(*it, XCB_ATOM_WM_NAME);
    found.title = name.value_or("");
    const auto types = x.cardinals(*it, window_type);
    found.dialog = !x.cardinals(*it, XCB_ATOM_WM_TRANSIENT_FOR).empty() ||
                   std::find(types.begin(), types.end(), dialog_type) != types.end();
    return found;
  }
  return std::nullopt;
}

}  // namespace vellora
