// Global shortcuts through keybinder, which grabs keys on the X11 root window. Elsewhere
// (Wayland, no display) registration fails with a reason and the caller logs it.
#include "platform/global_shortcut.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <map>
#include <stdexcept>

namespace vellora {
namespace {

// Turns key presses into calls of one handler, passing the shortcut text as it was registered.
// Registration converts the text to an accelerator, binds it with a heap-allocated entry holding
// the owner and the text, and records it in a map. A press comes back through a static callback
// that reads that entry. Destruction unbinds everything first, because the entries point back at
// this object.
class KeybinderShortcuts : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(Handler handler) : handler_(std::move(handler)) {
#ifdef GDK_WINDOWING_X11
    // Checked only here, so GDK must have opened its display before construction.
    GdkDisplay* display = gdk_display_get_default();
    usable_ = display != nullptr && GDK_IS_X11_DISPLAY(display);
#endif
    if (usable_) keybinder_init();
  }
  ~KeybinderShortcuts() override {
    unregister_all();
  }

  void register_shortcut(std::string_view text) override {
    auto accelerator = shortcut_accelerator(text);
    if (!accelerator) throw std::runtime_error(std::string(text) + " is not a shortcut");
    if (!usable_) throw std::runtime_error("global shortcuts need an X11 desktop session");
    // Two spellings of one accelerator count as a duplicate: the first text stays and no error is
    // raised.
    if (bound_.count(*accelerator) != 0) return;
    auto* entry = new Entry{this, std::string(text)};
    // Once bound, the entry belongs to keybinder, which frees it through the lambda on unbinding;
    // after a failure it is still ours to delete.
    if (!keybinder_bind_full(accelerator->c_str(), &KeybinderShortcuts::pressed, entry,
                             [](gpointer p) { delete static_cast<Entry*>(p); })) {
      delete entry;
      throw std::runtime_error("the shortcut is taken by another program or cannot be grabbed");
    }
    bound_[*accelerator] = std::string(text);
  }

  void unregister_all() override {
    for (const auto& [accelerator, text] : bound_) keybinder_unbind_all(accelerator.c_str());
    bound_.clear();
  }

  bool available() const override {
    return usable_;
  }

  std::vector<std::string> registered() const override {
    std::vector<std::string> out;
    // Ordered by accelerator, not by registration.
    for (const auto& [accelerator, text] : bound_) out.push_back(text);
    return out;
  }

 private:
  struct Entry {
    KeybinderShortcuts* owner;
    std::string text;
  };
  static void pressed(const char*, void* data) {
    auto* entry = static_cast<Entry*>(data);
    if (entry->owner->handler_) entry->owner->handler_(entry->text);
  }

  Handler handler_;
  // Stays false in builds without GDK's X11 backend.
  bool usable_ = false;
  std::map<std::string, std::string> bound_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_desktop_shortcuts(GlobalShortcuts::Handler handler) {
  return std::make_unique<KeybinderShortcuts>(std::move(handler));
}

}  // namespace vellora
