/*
 * Turns the script template into an installed Python file and can later tell whether it is there.
 * Installing checks the User Library, makes the bridge folders, writes the bridge path into the
 * template as escaped Python text and then puts the file in place; both User Library checks come
 * before the first write, so a refused library is left untouched. The installed check shares only
 * the script's path and the marker text with the installer, so the template has to keep containing
 * the marker.
 */
#include "core/connect/ableton/ableton_script.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/connect/bridge.h"
#include "core/library/roots.h"

namespace vellora {
namespace fs = std::filesystem;
namespace {

// The script is a few kilobytes; anything far larger at its place is not ours.
constexpr std::streamsize kMaxScriptBytes = 1 << 20;

// The length of the valid UTF-8 sequence starting at `at`, or 0 when there is none.
size_t utf8_sequence_length(std::string_view text, size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte only proposes a length: 0xC3 shifted right by 5 is 6, so two bytes. A
  // continuation byte such as 0x80 fits no row and gives 0.
  size_t length = byte < 0x80           ? 1
                  : (byte >> 5) == 0x6  ? 2
                  : (byte >> 4) == 0xE  ? 3
                  : (byte >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || at + length > text.size()) return 0;
  return is_valid_utf8(text.substr(at, length)) ? length : 0;
}

}  // namespace

fs::path ableton_script_path(const fs::path& user_library) {
  return user_library / "Remote Scripts" / "Vellora" / "__init__.py";
}

bool ableton_script_installed(const fs::path& user_library) {
  std::ifstream in(ableton_script_path(user_library), std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<size_t>(kMaxScriptBytes) + 1, '\0');
  // Asking for one byte more than the limit tells a file of exactly 1 MiB, which passes, from a
  // larger one without reading all of it. A shorter file ends the read early, which sets the
  // stream's fail state but not `bad`, so `gcount` still gives its length.
  in.read(text.data(), kMaxScriptBytes + 1);
  if (in.bad() || in.gcount() > kMaxScriptBytes) return false;
  text.resize(static_cast<size_t>(in.gcount()));
  return is_valid_utf8(text) && text.find(kAbletonScriptMarker) != std::string::npos;
}

std::string python_string_body(const fs::path& path) {
  std::string_view text = path.native();
  std::string out;
  for (size_t at = 0; at < text.size();) {
    char c = text[at];
    size_t length = utf8_sequence_length(text, at);
    char escape[16];
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(c));
      out += escape;
      at += 1;
      continue;
    }
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) {
      // Python's \x takes exactly two hex digits, so a digit that follows in the path can't be
      // drawn into the escape.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

fs::path install_ableton_script_files(const fs::path& user_library, const fs::path& bridge_dir) {
  check_folder_place(user_library, default_location_places(), FolderUse::ableton_script);
  struct stat st {};
  if (::stat(user_library.c_str(), &st) != 0) {
    throw Error(path_text(user_library) +
                " doesn't exist. In Live: Settings \u203a Library shows where your User Library is.");
  }
  ensure_bridge_dirs(bridge_dir);
  std::error_code ec;

  std::string script(ableton_script_template());
  const std::string placeholder = "{{BRIDGE_DIR}}";
  std::string folder = python_string_body(bridge_dir);
  for (size_t at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at)) {
    script.replace(at, placeholder.size(), folder);
    // Continuing after the inserted text keeps a bridge path that itself contains the placeholder
    // from being expanded again without end.
    at += folder.size();
  }

  fs::path script_path = ableton_script_path(user_library);
  fs::create_directories(script_path.parent_path(), ec);
  if (ec) throw Error("Can't create " + path_text(script_path) + ": " + ec.message());
  try {
    write_file_atomically(script_path, script);
  } catch (const std::exception& e) {
    throw Error("Can't write " + path_text(script_path) + ": " + error_text(e));
  }
  // Live would otherwise keep running the compiled copy of the script it replaced.
  fs::remove_all(script_path.parent_path() / "__pycache__", ec);
  return script_path;
}

}  // namespace vellora
