#pragma once
// What a command call is made of: its kind, its arguments once read, the reply that settles
// it, and the context a command body works in.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

class App;
class Args;
struct AppState;

// A command result: key order is kept as the body writes it.
using Json = nlohmann::ordered_json;

// Where a command runs: in the dispatcher, on the main thread, or on the task pool.
enum class CommandKind { Inline, Sync, Async };

// The one-shot answer of a call: resolves with a JSON value or rejects with a message.
// Copies share one state, so whichever copy answers first settles the call; an
// answer after that is ignored. A call that is dropped without an answer is rejected.
class Reply {
 public:
  // Receives true and the result's JSON text, or false and the rejection's JSON text
  // (a JSON string). Non-ASCII is escaped, so the text is safe to put into a script. The text
  // is handed over, so a reply of megabytes is never copied on its way out.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink);
  void resolve(const Json& value) const;
  // Resolves with JSON text already written as json_text writes it.
  void resolve_text(std::string json) const;
  void reject(std::string_view message) const;
  bool settled() const;

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State();
    Sink sink;
    std::atomic<bool> done{false};
  };
  void settle(bool ok, std::string json) const;
  std::shared_ptr<State> state_;
};

// The message as a rejection carries it: at most about 1 KB, a longer one cut in the middle
// with "\u2026" (what it quotes of the call's input is what makes it long).
std::string readable_message(std::string_view message);

// JSON text of a value for a page or a client: compact, non-ASCII escaped, invalid
// UTF-8 replaced, so neither U+2028 nor a stray byte reaches a script parser.
std::string json_text(const Json& value);

// What a command body works with.
struct CommandContext {
  const Args& args;
  AppState& state;
  App& app;
  // The window that made the call: "main" or "assistant".
  std::string_view window;
  // A body whose reply is large writes its JSON text here (with JsonWriter) and returns
  // null; the reply is then this text instead of the returned value.
  std::optional<std::string> reply_text = std::nullopt;
};

// A command's work: reads its arguments from the context, returns its result (null when
// it has nothing to return) or throws an error whose text becomes the rejection.
using CommandBody = Json (*)(CommandContext& ctx);

}  // namespace vellora
