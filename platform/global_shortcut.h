#pragma once
// System-wide keyboard shortcuts. Shortcut texts are the accelerator texts the front end
// produces: modifier names and one key name joined by "+", such as "Control+Alt+Space".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// A shortcut text once read: which modifiers it holds and the platform's key name.
struct Shortcut {
  // Bits of the modifiers present.
  enum Modifier : unsigned { control = 1, alt = 2, shift = 4, super = 8, alt_gr = 16 };
  unsigned modifiers = 0;
  std::string key;
  // The platform's accelerator ("<Control><Alt>space").
  std::string accelerator;
};

// Reads a shortcut text, modifier names compared without regard to case; none when it is not a
// shortcut (no key, a key before a modifier, a modifier given twice, an unknown name).
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The platform's accelerator for a shortcut text ("<Control><Alt>space"), or none when the
// text is not a shortcut.
std::optional<std::string> shortcut_accelerator(std::string_view text);

// True when the parser accepts `text` as a shortcut.
bool is_valid_shortcut(std::string_view text);

// The global-shortcut facility: one handler for every registered shortcut.
class GlobalShortcuts {
 public:
  // Receives the shortcut text that was pressed, on the main thread.
  using Handler = std::function<void(const std::string& shortcut)>;

  GlobalShortcuts() = default;
  virtual ~GlobalShortcuts() = default;
  // Registers `text`; throws std::runtime_error saying why it could not.
  virtual void register_shortcut(std::string_view text) = 0;
  virtual void unregister_all() = 0;
  virtual std::vector<std::string> registered() const = 0;
  // False where no desktop session can grab keys at all (serve mode, Wayland): a registration
  // there fails whatever the keys are.
  virtual bool available() const { return true; }
};

// Keybinder on an X11 display, once the toolkit is initialised. `handler` is the one handler.
std::unique_ptr<GlobalShortcuts> make_desktop_shortcuts(GlobalShortcuts::Handler handler);

// Where no desktop session exists (serve mode): every registration fails with a reason. Needs
// no toolkit, so programs without the desktop windows link it.
std::unique_ptr<GlobalShortcuts> make_sessionless_shortcuts();

}  // namespace vellora
