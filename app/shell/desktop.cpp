// The desktop shell: two GTK windows, each with a WebKit view that shows the embedded front end
// from the app's own "vellora" URI scheme under the content-security policy. Pages call the
// back end through the script message handler "vellora" with {id, cmd, args, key}; answers
// come back as window.__vellora.reply(id, ok, value) and events as
// window.__vellora.event(name, payload). The invoke key reaches each page through a user
// script limited to the app's scheme.
#include "app/shell/desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <utility>

#include "app/app_state.h"
#include "app/commands/assistant.h"
#include "app/shell/assets.h"
#include "app/shell/file_drop.h"
#include "app/shell/host.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/catalog/settings.h"
#include "platform/app_dirs.h"
#include "platform/single_instance.h"

namespace vellora {
namespace {

constexpr const char* kScheme = "vellora";
constexpr const char* kOrigin = "vellora://app/";

[[noreturn]] void build_failed(const std::string& why) {
  std::fprintf(stderr, "error while building Vellora: %s\n", why.c_str());
  std::exit(1);
}

// The main window's preferred first size and its minimum.
constexpr int kFirstWidth = 1360;
constexpr int kFirstHeight = 860;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;

// The first size of the main window: the preferred size, made smaller where the monitor's work
// area (the screen without panels) is smaller, so the rail's bottom buttons stay on screen;
// never below the minimum size.
std::pair<int, int> first_main_size(GtkWidget* window) {
  int width = kFirstWidth;
  int height = kFirstHeight;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // Room for the frame the window manager draws around the window.
    constexpr int kFrameAllowance = 40;
    if (area.width > 0) width = std::min(width, area.width - kFrameAllowance / 2);
    if (area.height > 0) height = std::min(height, area.height - kFrameAllowance);
  }
  return {std::max(width, kMinWidth), std::max(height, kMinHeight)};
}

// One of the two windows.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool announced = false;
  // A drag of files is over the view; a drop of files waits for its data.
  bool file_drag = false;
  bool drop_pending = false;
};

// The targets that carry dropped files.
GtkTargetList* uri_targets() {
  static GtkTargetList* list = [] {
    GtkTargetList* l = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(l, 0);
    return l;
  }();
  return list;
}

GdkAtom file_target(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, uri_targets());
}

// The page's background colours (--bg of the dark and the light theme), shown by the web view
// before the page has painted.
constexpr GdkRGBA kDarkBackground{0x0e / 255.0, 0x0f / 255.0, 0x11 / 255.0, 1.0};
constexpr GdkRGBA kLightBackground{0xf6 / 255.0, 0xf4 / 255.0, 0xf0 / 255.0, 1.0};

class DesktopShell : public ShellHost {
 public:
  void emit(std::string_view name, const Json& payload, EventTarget to) override {
    std::string script = "window.__vellora&&window.__vellora.event(" + json_text(Json(std::string(name))) +
                         "," + json_text(payload) + ")";
    run_on_main([this, script, to] {
      for (auto* w : {&main_, &assistant_}) {
        if (to == EventTarget::Main && w != &main_) continue;
        if (to == EventTarget::Assistant && w != &assistant_) continue;
        run_script(*w, script);
      }
    });
  }

  void run_on_main(std::function<void()> work) override { post_to_main_loop(std::move(work)); }

  void show_main_window() override {
    gtk_window_deiconify(GTK_WINDOW(main_.window));
    gtk_widget_show(main_.window);
    gtk_window_present(GTK_WINDOW(main_.window));
    hide_assistant_window();
  }

  void hide_assistant_window() override {
    emit("assistant-visible", false, EventTarget::Assistant);
    run_on_main([this] { gtk_widget_hide(assistant_.window); });
  }

  void set_window_visible(std::string_view label, bool visible) override {
    Window& w = label == "assistant" ? assistant_ : main_;
    if (visible) {
      gtk_widget_show(w.window);
    } else {
      gtk_widget_hide(w.window);
    }
  }

  bool window_visible(std::string_view label) const override {
    const Window& w = label == "assistant" ? assistant_ : main_;
    return w.window != nullptr && gtk_widget_get_visible(w.window);
  }

  bool has_window(std::string_view label) const override { return find_window(label) != nullptr; }

  std::optional<bool> window_focused(std::string_view label) override {
    return ask_window(label, [](GtkWidget* w) { return gtk_window_is_active(GTK_WINDOW(w)) != FALSE; });
  }

  std::optional<bool> window_minimized(std::string_view label) override {
    return ask_window(label, [](GtkWidget* w) {
      GdkWindow* gdk = gtk_widget_get_window(w);
      return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }

  std::optional<bool> window_shown(std::string_view label) override {
    return ask_window(label, [](GtkWidget* w) { return gtk_widget_get_visible(w) != FALSE; });
  }

  void minimize_window(std::string_view label) override {
    GtkWidget* window = window_or_throw(label);
    on_main<bool>([window] {
      gtk_window_iconify(GTK_WINDOW(window));
      return true;
    });
  }

  std::optional<MonitorFrame> assistant_monitor() override {
    GtkWidget* window = window_or_throw("assistant");
    try {
      return on_main<std::optional<MonitorFrame>>([window]() -> std::optional<MonitorFrame> {
        GdkDisplay* display = gtk_widget_get_display(window);
        if (display == nullptr) return std::nullopt;
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gdk = gtk_widget_get_window(window); gdk != nullptr && gtk_widget_get_mapped(window)) {
          monitor = gdk_display_get_monitor_at_window(display, gdk);
        }
        if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) return std::nullopt;
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // GDK measures monitors in logical pixels; the placement works in physical ones.
        double scale = gdk_monitor_get_scale_factor(monitor);
        return MonitorFrame{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
      });
    } catch (const std::exception&) {
      // A monitor that cannot be had leaves the panel where it is.
      return std::nullopt;
    }
  }

  void set_assistant_frame(PanelSize size, std::optional<PhysicalPoint> position) override {
    GtkWidget* window = window_or_throw("assistant");
    on_main<bool>([this, window, size, position] {
      GtkWindow* panel = GTK_WINDOW(window);
      // The window's smallest and largest size are both its size, so the user cannot resize
      // it. It stays "resizable" for GTK: a window that is not takes its content's natural
      // size, which the web view does not know.
      gtk_widget_set_size_request(window, size.width, size.height);
      GdkGeometry hints{};
      hints.min_width = hints.max_width = size.width;
      hints.min_height = hints.max_height = size.height;
      gtk_window_set_geometry_hints(panel, nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      int old_width = 0;
      int old_height = 0;
      gtk_window_get_size(panel, &old_width, &old_height);
      gtk_window_resize(panel, size.width, size.height);
      if (pending_place_ != 0) {
        g_signal_handler_disconnect(window, pending_place_);
        pending_place_ = 0;
      }
      if (position) {
        // GTK places windows in logical pixels.
        double scale = std::max(1, gtk_widget_get_scale_factor(window));
        PendingPlace place{size, to_pixel(position->x / scale), to_pixel(position->y / scale), this};
        gtk_window_move(panel, place.x, place.y);
        bool resized = old_width != size.width || old_height != size.height;
        // A window manager keeps a visible window on the screen while it shrinks: it may place
        // it for a size between the old and the new one (a few pixels short of the edge), so it
        // is placed again once the new size has arrived.
        if (resized)
          pending_place_ =
              g_signal_connect_data(window, "configure-event", G_CALLBACK(place_at_new_size),
                                    new PendingPlace(place), free_pending_place, GConnectFlags{});
      }
      return true;
    });
  }

  // Where the assistant goes once it has the size it was last given.
  struct PendingPlace {
    PanelSize size;
    int x;
    int y;
    DesktopShell* shell;
  };

  static gboolean place_at_new_size(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    auto* place = static_cast<PendingPlace*>(data);
    if (event->width != place->size.width || event->height != place->size.height) {
      return FALSE;
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    if (x != place->x || y != place->y) gtk_window_move(GTK_WINDOW(window), place->x, place->y);
    DesktopShell* shell = place->shell;
    g_signal_handler_disconnect(window, shell->pending_place_);  // frees `place`
    shell->pending_place_ = 0;
    return FALSE;
  }

  static void free_pending_place(gpointer data, GClosure*) { delete static_cast<PendingPlace*>(data); }

  void raise_assistant() override {
    GtkWidget* window = window_or_throw("assistant");
    on_main<bool>([window] {
      // Shown above every window without taking the keyboard focus from the DAW.
      gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
      gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
      gtk_widget_show(window);
      if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_raise(gdk);
      return true;
    });
  }

  [[noreturn]] void run(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) build_failed("cannot open the display");
    std::filesystem::path data_dir;
    try {
      data_dir = application_data_dir();
      std::filesystem::create_directories(data_dir);
    } catch (const std::exception& e) {
      build_failed(e.what());
    }
    instance_ = take_single_instance(data_dir, [this] { show_main_window(); });
    if (!instance_) std::quick_exit(0);
    // Another desktop has handed over by now; serve mode on the same data folder has not.
    hold_data_folder("the desktop window");
    set_shortcuts(make_desktop_shortcuts([this](const std::string&) { assistant_shortcut_pressed(*this); }));

    build_windows();
    quit_on_signals();
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* me = static_cast<DesktopShell*>(self);
          me->run_setup();
          me->load_pages();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    end_process(exit_code_);
  }

 protected:
  void exit_now(int code) override {
    exit_code_ = code;
    gtk_main_quit();
  }

  void hide_all_windows() override {
    gtk_widget_hide(main_.window);
    gtk_widget_hide(assistant_.window);
  }

 private:
  GtkWidget* find_window(std::string_view label) const {
    if (label == "main") return main_.window;
    if (label == "assistant") return assistant_.window;
    return nullptr;
  }

  GtkWidget* window_or_throw(std::string_view label) const {
    GtkWidget* window = find_window(label);
    if (window == nullptr) throw Error(std::string(label) + " window missing");
    return window;
  }

  // Runs `work` on the main thread and waits for its answer: GTK may only be used there, and
  // the focus tracker asks from its own thread. A main loop that does not answer within two
  // seconds (a modal dialog's nested loop still answers) fails the call.
  template <typename T>
  T on_main(std::function<T()> work) {
    if (g_main_context_is_owner(g_main_context_default())) return work();
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> future = answer->get_future();
    run_on_main([answer, work = std::move(work)] {
      try {
        answer->set_value(work());
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    });
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      throw Error("the window system did not answer");
    }
    return future.get();
  }

  template <typename Query>
  std::optional<bool> ask_window(std::string_view label, Query query) {
    GtkWidget* window = find_window(label);
    if (window == nullptr) return std::nullopt;
    try {
      return on_main<bool>([window, query] { return query(window); });
    } catch (const std::exception&) {
      // No answer is an answer of its own: the callers decide what a failed query means.
      return std::nullopt;
    }
  }

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = find_asset(path);
    if (asset == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    std::string mime(asset->mime);
    std::string type = mime.substr(0, mime.find(';'));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(content_security_policy()).c_str());
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "vellora://app");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  WebKitWebView* make_view(Window& w, WebKitWebView* related) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string key_script = "window.__velloraKey=" + json_text(Json(invoke_key())) + ";";
    const char* allow[] = {"vellora://*/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(key_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-received::vellora", G_CALLBACK(&DesktopShell::on_message), &w);
    webkit_user_content_manager_register_script_message_handler(manager, "vellora");

    GObject* view = related
                        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
                                                "related-view", related, nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
                                                "web-context", webkit_web_context_get_default(), nullptr));
    g_object_unref(manager);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopShell::decide_policy), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&DesktopShell::script_dialog), &w);
    connect_file_drops(GTK_WIDGET(view), w);
    g_object_set_data(view, "vellora-shell", this);
    return WEBKIT_WEB_VIEW(view);
  }

  // WebKit keeps the paths of dropped files from the page. Drags that carry files are taken
  // before WebKit's own handlers (which run after these) and reported to the page as
  // "file-drag" events; every other drag is left to WebKit.
  void connect_file_drops(GtkWidget* view, Window& w) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(&DesktopShell::on_drag_motion), &w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&DesktopShell::on_drag_leave), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&DesktopShell::on_drag_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&DesktopShell::on_drag_data), &w);
  }

  static DesktopShell* shell_of(GtkWidget* view) {
    return static_cast<DesktopShell*>(g_object_get_data(G_OBJECT(view), "vellora-shell"));
  }

  void send_file_drag(Window& w, std::string_view kind, const std::vector<std::string>& paths = {}) {
    run_script(w, "window.__vellora&&window.__vellora.event(\"file-drag\"," +
                      json_text(file_drag_payload(kind, paths)) + ")");
  }

  static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data) {
    if (file_target(view, context) == GDK_NONE) return FALSE;
    auto* w = static_cast<Window*>(data);
    if (!w->file_drag) {
      w->file_drag = true;
      shell_of(view)->send_file_drag(*w, "enter");
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->file_drag) return;
    w->file_drag = false;
    shell_of(view)->send_file_drag(*w, "leave");
  }

  static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                               gpointer data) {
    GdkAtom target = file_target(view, context);
    if (target == GDK_NONE) return FALSE;
    static_cast<Window*>(data)->drop_pending = true;
    gtk_drag_get_data(view, context, target, time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->drop_pending) return;
    w->drop_pending = false;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    std::vector<std::string> paths;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    if (bytes != nullptr && length > 0) {
      paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    w->file_drag = false;
    if (paths.empty()) return;
    std::string names;
    for (const auto& path : paths) names += (names.empty() ? "" : ", ") + path;
    log_line(std::to_string(paths.size()) + (paths.size() == 1 ? " file" : " files") + " dropped on the " +
             w->label + " window: " + names);
    shell_of(view)->send_file_drag(*w, "drop", paths);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || g_str_has_prefix(uri, "vellora://") == FALSE) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The page's alert and confirm as native message dialogs over the page's window; prompts and
  // leave-page questions keep WebKit's own.
  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(w->window), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Vellora");
    int answer = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
    return TRUE;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* self = static_cast<DesktopShell*>(g_object_get_data(G_OBJECT(w->view), "vellora-shell"));
    // Messages from any page but the app's own are dropped unanswered.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || !g_str_has_prefix(uri, kOrigin)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_json(value, 0);
    if (text == nullptr) return;
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number()) return;
    self->handle_call(*w, message);
  }

  void handle_call(Window& w, const nlohmann::json& message) {
    std::string id = message["id"].dump();
    WebKitWebView* view = w.view;
    Window* target = &w;
    Reply reply([this, id, view, target](bool ok, std::string json) {
      std::string script = std::string("window.__vellora&&window.__vellora.reply(") + id + "," +
                           (ok ? "true" : "false") + "," + json + ")";
      run_on_main([this, script, view, target] {
        run_script(*target, script);
        if (!target->announced) {
          target->announced = true;
          log_line("the " + target->label + " window's page is connected");
        }
        (void)view;
      });
    });
    std::string key = message.value("key", nlohmann::json("")).is_string() ? message.value("key", "") : "";
    if (!key_matches(invoke_key(), key)) {
      reply.reject("This page is not allowed to call Vellora");
      return;
    }
    std::string name = message.value("cmd", nlohmann::json("")).is_string() ? message.value("cmd", "") : "";
    std::optional<nlohmann::json> args = nlohmann::json::object();
    if (message.contains("args") && !message["args"].is_null()) args = message["args"];
    if (name == "open_dialog") {
      open_dialog(w, args->value("options", nlohmann::json::object()), reply);
      return;
    }
    dispatcher().dispatch(Call{name, args, w.label, reply, {}});
  }

  // The shell's own file and folder dialog; answers a path, a list of paths, or null.
  void open_dialog(Window& w, const nlohmann::json& options, const Reply& reply) {
    if (!options.is_object()) {
      reply.reject("The dialog's options must be an object");
      return;
    }
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = options.value("title", directory ? "Choose a folder" : "Choose a file");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), GTK_WINDOW(w.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                          options["defaultPath"].get<std::string>().c_str());
    }
    if (options.contains("filters") && options["filters"].is_array()) {
      for (const auto& f : options["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "Files").c_str());
        for (const auto& ext : f.value("extensions", nlohmann::json::array())) {
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      }
    }
    Json answer = nullptr;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      Json paths = Json::array();
      for (GSList* f = files; f != nullptr; f = f->next) {
        paths.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      if (multiple) {
        answer = paths;
      } else if (!paths.empty()) {
        answer = paths[0];
      }
    }
    gtk_widget_destroy(dialog);
    reply.resolve(answer);
  }

  void run_script(Window& w, const std::string& script) {
    if (w.view == nullptr) return;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void build_windows() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, &DesktopShell::serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    main_.label = "main";
    main_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(main_.window), "Vellora");
    auto [width, height] = first_main_size(main_.window);
    gtk_window_set_default_size(GTK_WINDOW(main_.window), width, height);
    gtk_widget_set_size_request(main_.window, kMinWidth, kMinHeight);
    gtk_window_set_position(GTK_WINDOW(main_.window), GTK_WIN_POS_CENTER);
    main_.view = make_view(main_, nullptr);
    // Until the saved theme is read, the window is the dark theme's background, never white.
    webkit_web_view_set_background_color(main_.view, &kDarkBackground);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0e0f11; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(main_.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(main_.window), GTK_WIDGET(main_.view));

    assistant_.label = "assistant";
    assistant_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* panel = GTK_WINDOW(assistant_.window);
    gtk_window_set_title(panel, "Vellora Assistant");
    gtk_window_set_default_size(panel, 372, 72);
    gtk_widget_set_size_request(assistant_.window, 372, 72);
    // The floating panel: no frame, above other windows, on every workspace, out of the task
    // bar and pager, and not taking focus when it appears.
    gtk_window_set_decorated(panel, FALSE);
    gtk_window_set_keep_above(panel, TRUE);
    gtk_window_set_skip_taskbar_hint(panel, TRUE);
    gtk_window_set_skip_pager_hint(panel, TRUE);
    gtk_window_stick(panel);
    gtk_window_set_type_hint(panel, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_focus_on_map(panel, FALSE);
    GdkScreen* screen = gtk_widget_get_screen(assistant_.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(assistant_.window, rgba);
    gtk_widget_set_app_paintable(assistant_.window, TRUE);
    assistant_.view = make_view(assistant_, main_.view);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(assistant_.view, &clear);
    gtk_container_add(GTK_CONTAINER(assistant_.window), GTK_WIDGET(assistant_.view));
    g_object_set_data(G_OBJECT(main_.view), "vellora-shell", this);
    g_object_set_data(G_OBJECT(assistant_.view), "vellora-shell", this);

    for (auto* w : {&main_, &assistant_}) {
      // Closing a window only hides it.
      g_signal_connect(w->window, "delete-event",
                       G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         return TRUE;
                       }),
                       nullptr);
    }
    g_signal_connect(main_.window, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<DesktopShell*>(self)->hide_assistant_window();
                       return FALSE;
                     }),
                     this);
    // Quitting: Control+Q in the main window.
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_accel_group_connect(accels, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                                          gpointer self) -> gboolean {
                                             static_cast<DesktopShell*>(self)->request_exit();
                                             return TRUE;
                                           }),
                                           this, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(main_.window), accels);

    gtk_widget_show_all(main_.window);
    gtk_window_present(GTK_WINDOW(main_.window));
    gtk_widget_realize(assistant_.window);
    gtk_widget_show(GTK_WIDGET(assistant_.view));
  }

  // The saved theme reaches the pages before their first paint: the main view's background
  // takes its colour, and a script run as each page starts sets it on the root element and in
  // the page's own storage, where the theme code reads it first.
  void apply_saved_theme() {
    std::string theme = "system";
    {
      AppState& s = state();
      std::lock_guard lock(s.db_mutex);
      if (auto saved = read_setting(s.db, setting_key::theme);
          saved && (*saved == "dark" || *saved == "light")) {
        theme = *saved;
      }
    }
    GdkRGBA background = theme == "light" ? kLightBackground : kDarkBackground;
    webkit_web_view_set_background_color(main_.view, &background);
    std::string script =
        "(function(){var p=" + json_text(Json(theme)) +
        ";try{localStorage.setItem('vellora.theme',p)}catch(e){}"
        "var d=p==='dark'||(p==='system'&&!matchMedia('(prefers-color-scheme: light)').matches);"
        "document.documentElement.setAttribute('data-theme',d?'dark':'light')})();";
    const char* allow[] = {"vellora://*/*", nullptr};
    for (auto* w : {&main_, &assistant_}) {
      WebKitUserScript* boot =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w->view), boot);
      webkit_user_script_unref(boot);
    }
  }

  void load_pages() {
    apply_saved_theme();
    webkit_web_view_load_uri(main_.view, "vellora://app/index.html");
    webkit_web_view_load_uri(assistant_.view, "vellora://app/assistant.html");
  }

  Window main_;
  Window assistant_;
  // The handler that places the assistant again once its new size arrived; 0 when none waits.
  gulong pending_place_ = 0;
  std::unique_ptr<SingleInstance> instance_;
  int exit_code_ = 0;
};

}  // namespace

void run_desktop(int argc, char** argv) {
  // Never freed: threads may use it until the process ends.
  auto* shell = new DesktopShell();
  shell->run(argc, argv);
}

}  // namespace vellora
