// Finding and loading the Pro Tools object (see wire.h).
#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "app/protools/wire.h"
#include "core/base/error.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// The functions of a loaded copy, or an error naming `file` when it isn't one of ours.
const PtslWire& wire_of(void* handle, const std::string& file) {
  auto entry = reinterpret_cast<const PtslWire* (*)()>(dlsym(handle, kPtslWireEntry));
  if (entry == nullptr) throw Error(kProToolsScriptingMissing, Error(file + " has no " + kPtslWireEntry));
  const PtslWire* wire = entry();
  if (wire == nullptr || wire->version != kPtslWireVersion) {
    throw Error(kProToolsScriptingMissing, Error(file + " belongs to another build of Vellora"));
  }
  return *wire;
}

std::mutex loaded_mutex;
const PtslWire* loaded = nullptr;

}  // namespace

const PtslWire& load_ptsl_wire(const std::vector<fs::path>& folders) {
  std::string tried;
  for (const fs::path& folder : folders) {
    fs::path file = folder / kPtslWireFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      tried += (tried.empty() ? "" : ", ") + folder.string();
      continue;
    }
    // Never closed: gRPC keeps threads and state for the life of the process.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      throw Error(kProToolsScriptingMissing, Error(why ? why : "could not load " + file.string()));
    }
    return wire_of(handle, file.string());
  }
  throw Error(kProToolsScriptingMissing, Error(std::string(kPtslWireFile) + " is in none of " + tried));
}

const PtslWire& ptsl_wire() {
  std::lock_guard lock(loaded_mutex);
  if (loaded != nullptr) return *loaded;
  // A program linked with the object (the tests) has it loaded already.
  if (void* handle = dlopen(kPtslWireFile, RTLD_NOW | RTLD_NOLOAD)) {
    loaded = &wire_of(handle, kPtslWireFile);
    return *loaded;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Never the working folder: a library planted there would run inside the program.
  if (ec) throw Error(kProToolsScriptingMissing, Error("the program's own folder can't be found"));
  fs::path dir = exe.parent_path();
  // Beside the program in a build tree or a bin folder, or in ../libexec when installed, as the
  // launcher finds the desktop program.
  loaded = &load_ptsl_wire({dir, dir.parent_path() / "libexec"});
  return *loaded;
}

}  // namespace vellora
