#include "app/shell/host.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_state.h"
#include "app/setup.h"
#include "core/base/random.h"
#include "platform/app_dirs.h"

namespace vellora {

void post_to_main_loop(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string make_invoke_key() {
  try {
    auto bytes = random_bytes(16);
    return z85_encode(bytes);
  } catch (...) {
    std::abort();
  }
}

bool key_matches(std::string_view expected, std::string_view given) {
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.empty() ? 1 : expected.size())]);
  }
  return diff == 0 && !expected.empty();
}

ShellHost::ShellHost() : key_(make_invoke_key()), shortcuts_(make_sessionless_shortcuts()) {}

ShellHost::~ShellHost() = default;

std::optional<std::filesystem::path> ShellHost::resource_dir() const {
  return application_resource_dir();
}

void ShellHost::run_setup() {
  try {
    owned_state_ = build_app_state(application_data_dir());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", setup_failure_text(e).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  set_state(owned_state_.get());
  start_app_work(*this);
}

}  // namespace vellora
