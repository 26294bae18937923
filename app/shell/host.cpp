#include "app/shell/host.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "app/app_state.h"
#include "app/setup.h"
#include "core/base/fsutil.h"
#include "core/catalog/search_index.h"
#include "platform/app_dirs.h"

namespace vellora {

namespace {

// Work for the main loop waits in one queue that one source drains, so a burst of calls from
// other threads costs the loop one wake-up and one source rather than one of each per call.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static auto* queue = new MainQueue;  // lives to the end of the process, like the loop
  return *queue;
}

// Runs what was queued when it began; work queued meanwhile waits for the loop's next turn, so
// windows and input are not kept waiting behind a stream of calls.
gboolean drain_main_queue(gpointer) {
  MainQueue& queue = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mutex);
    batch.swap(queue.work);
  }
  for (auto& work : batch) work();
  std::lock_guard lock(queue.mutex);
  if (!queue.work.empty()) return G_SOURCE_CONTINUE;
  queue.scheduled = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main_loop(std::function<void()> work) {
  // On the loop's own thread the work runs at once, as GLib's invoke does there.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  MainQueue& queue = main_queue();
  bool schedule = false;
  {
    std::lock_guard lock(queue.mutex);
    queue.work.push_back(std::move(work));
    schedule = !queue.scheduled;
    queue.scheduled = true;
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain_main_queue, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

std::string make_invoke_key() {
  try {
    return random_hex(16);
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

void ShellHost::hold_data_folder(const std::string& where) {
  std::filesystem::path data_dir;
  try {
    data_dir = application_data_dir();
  } catch (const std::exception&) {
    return;  // the setup step says there is no home folder
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // A data folder that can't be made holds nothing to guard: the setup step says why it can't.
  if (!std::filesystem::is_directory(data_dir, ec)) return;
  std::string holder;
  std::string fault;
  data_lock_ = lock_data_folder(data_dir, holder, fault);
  if (!data_lock_) {
    // A lock that can't be held for certain keeps this program out: two on one data folder
    // would write one catalogue at once.
    if (!fault.empty()) {
      std::fprintf(stderr, "vellora: Vellora can't make sure it runs alone on the data folder %s: %s.\n",
                   data_dir.c_str(), fault.c_str());
    } else {
      std::fprintf(stderr, "vellora: Vellora already runs on the data folder %s: %s. Quit that one first.\n",
                   data_dir.c_str(), holder.c_str());
    }
    std::fflush(stderr);
    std::_Exit(1);
  }
  data_lock_->describe(where);
}

void ShellHost::describe_data_folder(const std::string& where) {
  if (data_lock_) data_lock_->describe(where);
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

void ShellHost::quit_on_signals() {
  auto quit = [](gpointer self) -> gboolean {
    static_cast<ShellHost*>(self)->request_exit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, this);
  g_unix_signal_add(SIGTERM, quit, this);
}

void ShellHost::end_process(int code) {
  // The search-index refresher ends after its current step rather than inside it; the rows it
  // leaves wait for the next refresh. Background threads are detached, so nothing else is waited
  // for and no static destructor runs under them.
  stop_search_index_refresher(std::chrono::milliseconds(500));
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(code);
}

}  // namespace vellora
