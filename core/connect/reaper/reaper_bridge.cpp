#include "core/connect/reaper/reaper_bridge.h"

#include <cerrno>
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

// The file's bytes; none when it does not exist; Error when it exists and cannot be read.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("reading " + path_text(path), std::system_error(errno, std::generic_category()));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Error("reading " + path_text(path), std::system_error(EIO, std::generic_category()));
  return out.str();
}

}  // namespace

std::string lua_long_string(std::string_view text) {
  // The first level whose closing bracket appears neither in the text nor where the text's end
  // meets it ("a]" closes "]]" one byte early).
  std::string equals;
  const std::string ended = std::string(text) + "]";
  while (ended.find("]" + equals + "]") != std::string::npos) equals += '=';
  return "[" + equals + "[" + std::string(text) + "]" + equals + "]";
}

std::string startup_block(const fs::path& script_path) {
  std::string block(kStartupBegin);
  block += "\ndofile(" + lua_long_string(path_text(script_path)) + ")\n";
  block += kStartupEnd;
  block += "\n";
  return block;
}

std::string merge_startup_block(std::string_view old_text, std::string_view block) {
  // The end marker is looked for after the begin marker: a stray end marker before it would
  // otherwise make every reinstall append one more block.
  size_t begin = old_text.find(kStartupBegin);
  size_t end =
      begin == std::string_view::npos ? begin : old_text.find(kStartupEnd, begin + kStartupBegin.size());
  if (begin != std::string_view::npos && end != std::string_view::npos) {
    std::string out(old_text.substr(0, begin));
    out += block;
    size_t line_end = old_text.find('\n', end);
    if (line_end != std::string_view::npos) out += old_text.substr(line_end + 1);
    return out;
  }
  std::string out(old_text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += block;
  return out;
}

ReaperBridgeFiles install_reaper_bridge_files(const fs::path& resource_dir, const fs::path& bridge_dir) {
  check_folder_place(resource_dir, default_location_places(), FolderUse::reaper_bridge);
  std::error_code ec;
  if (!fs::is_directory(resource_dir, ec)) {
    throw Error("REAPER's resource folder was not found at " + path_text(resource_dir) +
                ". Open REAPER once, or choose the folder in Settings.");
  }
  fs::path scripts = resource_dir / "Scripts";
  fs::path own = scripts / "Vellora";
  fs::create_directories(own, ec);
  if (ec) throw Error("creating " + path_text(own), std::system_error(ec));
  ensure_bridge_dirs(bridge_dir);

  std::string folder = path_text(bridge_dir);
  // The folder goes into a Lua long-bracket string, which "]]" would end.
  if (folder.find("]]") != std::string::npos) throw Error("Unsupported bridge folder path");
  std::string script(reaper_bridge_script());
  const std::string placeholder = "{{BRIDGE_DIR}}";
  for (size_t at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at)) {
    script.replace(at, placeholder.size(), folder);
    at += folder.size();
  }
  fs::path script_path = own / "Vellora_Bridge.lua";
  with_context("writing " + path_text(script_path), [&] { write_file_atomically(script_path, script); });

  fs::path startup_path = scripts / "__startup.lua";
  // A startup script kept elsewhere behind a link is updated where it lives, the link kept.
  fs::path target = startup_path;
  if (fs::is_symlink(startup_path, ec)) {
    fs::path resolved = fs::weakly_canonical(startup_path, ec);
    if (!ec) target = resolved;
  }
  std::string old_text = read_bytes(target).value_or("");
  std::string new_text = merge_startup_block(old_text, startup_block(script_path));
  if (new_text != old_text) write_file_atomically(target, new_text);
  return {script_path, startup_path, bridge_dir};
}

bool reaper_bridge_installed(const fs::path& resource_dir) {
  std::error_code ec;
  if (!fs::is_regular_file(resource_dir / "Scripts" / "Vellora" / "Vellora_Bridge.lua", ec)) return false;
  try {
    auto text = read_bytes(resource_dir / "Scripts" / "__startup.lua");
    return text && is_valid_utf8(*text) && text->find(kStartupBegin) != std::string::npos;
  } catch (const Error&) {
    // An unreadable startup script cannot be loading the bridge as far as Vellora can tell.
    return false;
  }
}

}  // namespace vellora
