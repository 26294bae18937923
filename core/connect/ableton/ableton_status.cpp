/*
 * Reads Live's status file into an AbletonStatus in one forward pass over its JSON. Each object
 * collects its keys in a set, which serves both to refuse a repeated key and to tell at the end
 * whether the required ones came. Unknown keys are skipped, so the script can report more than is
 * read here. Parsing signals a bad status by throwing Error, which the file reader turns into the
 * same empty answer as having no fresh file.
 */
#include "core/connect/ableton/ableton_status.h"

#include <set>

#include "core/base/error.h"
#include "core/base/json_cost.h"
#include "core/base/json_pull.h"
#include "core/connect/bridge.h"

namespace vellora {
namespace fs = std::filesystem;
namespace {

// Reads the keys of one object, refusing a key given twice.
bool next_unique_key(JsonPull& in, std::set<std::string>& seen, std::string& key) {
  if (!in.next_key(key)) return false;
  if (!seen.insert(key).second) in.fail("duplicate field `" + key + "`");
  return true;
}

void require(const JsonPull& in, const std::set<std::string>& seen, const char* key) {
  if (!seen.contains(key)) in.fail(std::string("missing field `") + key + "`");
}

double read_double(JsonPull& in, std::string_view what) {
  // The kind is checked before reading, so a string or a null is reported as the wrong type for
  // this field.
  if (in.peek() != JsonPull::Kind::number) in.wrong_type(what, "f64");
  return in.read_number(what);
}

Locator read_locator(JsonPull& in) {
  Locator locator;
  // Each locator has its own set, so its "time" doesn't count as a repeat of the status's "time"
  // or of another locator's.
  std::set<std::string> seen;
  std::string key;
  in.begin_object();
  while (next_unique_key(in, seen, key)) {
    if (key == "name") {
      locator.name = in.read_string("name");
    } else if (key == "time") {
      locator.time = read_double(in, "time");
    } else {
      in.skip_value();
    }
  }
  require(in, seen, "name");
  require(in, seen, "time");
  return locator;
}

}  // namespace

fs::path ableton_bridge_dir(const fs::path& data_dir) {
  return data_dir / "bridge" / "ableton";
}

AbletonStatus parse_ableton_status(std::string_view text) {
  // Runs on the raw text, before the parser builds any strings or lists from it.
  check_answer_cost("Live's script", text);
  JsonPull in(text);
  AbletonStatus s;
  std::set<std::string> seen;
  std::string key;
  in.begin_object();
  while (next_unique_key(in, seen, key)) {
    if (key == "bridge") {
      s.bridge = in.read_string("bridge");
    } else if (key == "time") {
      s.time = in.read_signed("time");
    } else if (key == "live") {
      s.live = in.read_string("live");
    } else if (key == "tempo") {
      // An explicit null leaves the tempo unset, the same as leaving the key out.
      if (!in.take_null()) s.tempo = read_double(in, "tempo");
    } else if (key == "playing") {
      s.playing = in.read_boolean("playing");
    } else if (key == "recording") {
      s.recording = in.read_boolean("recording");
    } else if (key == "tracks") {
      in.begin_array();
      while (in.next_element()) s.tracks.push_back(in.read_string("tracks"));
    } else if (key == "locators") {
      in.begin_array();
      while (in.next_element()) s.locators.push_back(read_locator(in));
    } else if (key == "canImport") {
      s.can_import = in.read_boolean("canImport");
    } else if (key == "stopped") {
      s.stopped = in.read_boolean("stopped");
    } else {
      // The value has to be consumed even though it is unused, or the next key would be looked for
      // in the middle of it.
      in.skip_value();
    }
  }
  require(in, seen, "bridge");
  require(in, seen, "time");
  // Refuses text after the closing brace. It comes after the required keys, so a status with both
  // faults is reported as missing a field.
  in.finish();
  return s;
}

std::optional<AbletonStatus> read_ableton_status(const fs::path& bridge_dir,
                                                 std::chrono::nanoseconds max_age) {
  auto text = read_fresh_bridge_text(bridge_dir, max_age);
  if (!text) return std::nullopt;
  try {
    return parse_ableton_status(*text);
  } catch (const Error&) {
    // A broken status reads as no status; the script rewrites it within half a second.
    return std::nullopt;
  }
}

}  // namespace vellora
