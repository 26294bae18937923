/*
 * Makes one delivered file from one decoded source and one spec item. Rate, depth and gain are
 * settled first, because the name, the dither choice and the record draw on them. The name is then
 * built, cleaned and claimed, the audio is written, and the checks judge the measurement of what
 * was written. The name table is the state carried from file to file, so one run has to pass the
 * same table for each file it puts in its folder.
 */
#include "core/deliver/render_item.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/deliver/render_chain.h"

namespace vellora {

namespace {

// Linux file names hold at most 255 bytes.
constexpr std::size_t kNameMax = 255;
// Room kept for a blank and a count of up to ten digits.
constexpr std::size_t kCountRoom = 11;

// Goes from left to right once and doesn't search what it has put in, so four blanks become two,
// not one; file_base_name repeats the call for that reason. `what` must not be empty, as it would
// be found at the same place forever.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t found = text.find(what, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(with);
    at = found + what.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Every token in one pass, so a value that itself holds a token's braces stays as written.
std::string fill_tokens(const std::string& text, const NameTokens& t) {
  const std::pair<std::string_view, const std::string*> table[] = {
      {"n", &t.n},           {"title", &t.title},     {"item", &t.item},
      {"stem", &t.stem},     {"project", &t.project}, {"client", &t.client},
      {"format", &t.format}, {"sr", &t.sr},           {"bits", &t.bits},
      {"kbps", &t.kbps},     {"date", &t.date},       {"rev", &t.rev}};
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    std::size_t close = text.find('}', open + 1);
    if (close == std::string::npos) break;
    std::string_view name(text.data() + open + 1, close - open - 1);
    const std::string* value = nullptr;
    for (const auto& [token, v] : table) {
      if (token == name) value = v;
    }
    if (value) {
      out.append(text, at, open - at);
      out += *value;
      at = close + 1;
    } else {
      // An unknown name keeps its opening brace and the search goes on right behind it, so a token
      // further in is still found: with n = "3", "{x{n}}" becomes "{x3}".
      out.append(text, at, open + 1 - at);
      at = open + 1;
    }
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Empty tokens leave their separators behind: "{client} - {title}" without a client gives " -
// Song", which ends up as "Song".
std::string trim_name_ends(std::string text) {
  text = trim(text);
  auto cut = [](char c) { return c == ' ' || c == '-' || c == '_'; };
  std::size_t b = 0, e = text.size();
  while (b < e && cut(text[b])) ++b;
  while (e > b && cut(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// An empty text lets file_base_name drop the parentheses a template puts around the token.
std::string bits_token(DeliveryFormat format, std::optional<uint32_t> bits) {
  if (format == DeliveryFormat::Mp3 || !bits) return "";
  return *bits == 32 ? "32f" : std::to_string(*bits) + "bit";
}

// There is no default label, so a compiler can warn when a new format has no case; until it gets
// one, it would be written as MP3.
OutputFormat output_format(DeliveryFormat format) {
  switch (format) {
    case DeliveryFormat::Wav:
      return OutputFormat::Wav;
    case DeliveryFormat::Aiff:
      return OutputFormat::Aiff;
    case DeliveryFormat::Flac:
      return OutputFormat::Flac;
    case DeliveryFormat::Mp3:
      break;
  }
  return OutputFormat::Mp3;
}

// Loudness is checked only when the rule has a target, the true peak whenever there is a rule.
// Clipping and length need no rule and add an entry only when they fail.
std::vector<Check> checks_for(const Loudness& after, const std::optional<LoudnessRule>& rule, bool held,
                              std::size_t samples, uint32_t channels) {
  std::vector<Check> checks;
  if (rule && rule->target) {
    double target = *rule->target;
    if (!std::isfinite(after.integrated)) {
      checks.push_back({"Loudness", false, "silent"});
    } else {
      double d = std::abs(after.integrated - target);
      // The extra 0.05 is half of the last digit shown, so a figure that reads as within tolerance
      // passes: for -14 ±0.5, a result of -14.54 is 0.54 off, passes, and prints as -14.5.
      bool ok = d <= rule->tolerance + 0.05;
      // The ceiling is given as the reason only when the check failed and the gain was held back
      // by it.
      std::string detail = !ok && held
                               ? one_decimal(after.integrated) + " LUFS; reaching " + one_decimal(target) +
                                     " would exceed the " + one_decimal(rule->ceiling) +
                                     " dBTP ceiling (limit it in the master)"
                               : one_decimal(after.integrated) + " LUFS (target " + one_decimal(target) +
                                     " \u00b1" + shortest_number(rule->tolerance) + ")";
      checks.push_back({"Loudness", ok, detail});
    }
  }
  if (rule) {
    // NaN compares false, so a peak with no value fails rather than passing unseen.
    bool ok = after.true_peak <= rule->ceiling + 0.05;
    checks.push_back({"True peak", ok,
                      one_decimal(after.true_peak) + " dBTP (ceiling " + one_decimal(rule->ceiling) + ")"});
  }
  // The small margin catches integer full scale, which lies just below 0: 32767/32768 is about
  // -0.0003 dBFS.
  if (after.sample_peak >= -0.001) checks.push_back({"Clipping", false, "samples reach 0 dBFS"});
  // `samples` counts all channels together, so less than one whole frame is empty. With no
  // channels the limit is 1, since no unsigned count is below 0.
  if (samples < (channels == 0 ? 1 : channels)) checks.push_back({"Length", false, "empty"});
  return checks;
}

}  // namespace

// Counts up per lower-cased base until the result is new among all names handed out. After "Mix"
// twice has given "Mix" and "Mix 2", a base of "Mix 2" starts at count 1, finds itself taken and
// becomes "Mix 2 2".
std::string NameTable::claim(const std::string& base) {
  const std::string key = to_lower(base);
  while (true) {
    uint32_t count = ++counts_[key];
    std::string candidate = count == 1 ? base : base + " " + std::to_string(count);
    if (used_.insert(to_lower(candidate)).second) return candidate;
  }
}

// Indexed by the enum's value, here and in format_text: both lists must keep the order of
// DeliveryFormat and grow with it.
std::string_view format_extension(DeliveryFormat format) {
  static constexpr std::string_view names[] = {"wav", "aif", "flac", "mp3"};
  return names[std::size_t(format)];
}

std::string_view format_text(DeliveryFormat format) {
  static constexpr std::string_view names[] = {"WAV", "AIFF", "FLAC", "MP3"};
  return names[std::size_t(format)];
}

std::string rate_text(uint32_t rate) {
  if (rate % 1000 == 0) return std::to_string(rate / 1000) + "k";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1fk", rate / 1000.0);
  return buffer;
}

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Fixed notation keeps exponents out of the text, and 400 characters hold the longest double
// written that way. Adding 0.0 turns -0 into 0.
std::string shortest_number(double value) {
  if (!std::isfinite(value)) return value > 0 ? "inf" : value < 0 ? "-inf" : "NaN";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::string shorten_utf8(std::string name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  // `cut` is the first byte to go, and it is a valid index because the name is longer than the
  // limit. "aé" is three bytes; cut to two, it would split the "é", so only "a" stays.
  std::size_t cut = max_bytes;
  // Back up over continuation bytes to the start of the character that would be split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

std::string file_base_name(const std::string& template_text, const NameTokens& tokens,
                           std::size_t extension_bytes) {
  std::string text = fill_tokens(template_text, tokens);
  replace_all(text, "()", "");
  replace_all(text, "( )", "");
  while (text.find("  ") != std::string::npos) replace_all(text, "  ", " ");
  text = sanitize_file_name(trim_name_ends(text));
  // For "wav" this leaves 255 - 11 - 1 - 3 = 240 bytes, the 1 being the point before the
  // extension.
  std::size_t room = kNameMax - kCountRoom - 1 - extension_bytes;
  // Trimmed and cleaned again because the cut can leave a blank or hyphen at the new end.
  if (text.size() > room) text = sanitize_file_name(trim_name_ends(shorten_utf8(text, room)));
  return text;
}

FileResult render_delivery_item(const RunContext& context, const Source& source, const Item& item,
                                const AudioBuffer& audio, Loudness before, const std::string& date,
                                NameTable& names) {
  const OutputFormat format = output_format(item.format);
  // A count beyond 32 bits is no channel layout; the chain refuses it with its own message.
  const uint32_t channels = item.channels ? uint32_t(std::min<uint64_t>(*item.channels, UINT32_MAX)) : 0;
  // The gain has to be worked out from the channels that will be written, as mapping them changes
  // the loudness. `before` is a copy, so the caller's figures stay valid for the next item.
  if (item.channels) before = measure_mapped(audio, channels);

  Gain gain;
  if (item.loudness) {
    gain = normalising_gain(before, item.loudness->target, item.loudness->ceiling, item.loudness->normalize);
  }
  RenderSettings settings;
  settings.format = format;
  settings.channels = channels;
  settings.gain_db = gain.db;
  settings.sample_rate = output_sample_rate(format, item.sample_rate, audio.sample_rate);
  auto depth = output_depth(format, item.bits, audio.bits);
  if (depth) settings.depth = *depth;
  // AIFF and FLAC report the depth asked for (20 writes 24-bit samples but says 20).
  std::optional<uint32_t> bits;
  if (depth) bits = depth->bits;
  if (depth) {
    // Needs the final sample rate, so it has to follow the line that sets it.
    settings.dither =
        needs_dither(format, *depth, gain.db, settings.sample_rate != audio.sample_rate, audio.bits);
  }
  // The default of 320 is used and recorded, but the kbps token stays empty unless the item names
  // a rate.
  const uint32_t kbps = item.kbps.value_or(320);
  settings.kbps = kbps;
  settings.tags = Mp3Tags{source.title, context.client, context.project_name};

  NameTokens tokens;
  tokens.n = source.number;
  tokens.title = source.title;
  tokens.item = item.label;
  tokens.stem = source.stem.value_or("");
  tokens.project = context.project_name;
  tokens.client = context.client;
  tokens.format = format_text(item.format);
  tokens.sr = rate_text(settings.sample_rate);
  tokens.bits = bits_token(item.format, bits);
  tokens.kbps = item.kbps ? std::to_string(*item.kbps) + "k" : "";
  tokens.date = date;
  tokens.rev = "r" + std::to_string(context.revision);
  const std::string& naming =
      source.kind == SourceKind::Stem ? context.spec.stem_naming : context.spec.naming;
  const std::string_view extension = format_extension(item.format);
  // Claimed without the extension, so a WAV and an MP3 that both come out as "Song" become
  // "Song.wav" and "Song 2.mp3".
  std::string base = names.claim(file_base_name(naming, tokens, extension.size()));
  std::string file_name = base + "." + std::string(extension);
  std::filesystem::path target = context.folder / file_name;

  RenderedFile rendered = render_to_file(audio, settings, target);

  FileResult result;
  result.name = file_name;
  result.path = path_text(target);
  result.item = item.label;
  result.title = source.title;
  result.source = source.path;
  result.format = format_text(item.format);
  result.sample_rate = rendered.sample_rate;
  if (item.format == DeliveryFormat::Mp3) {
    result.kbps = kbps;
  } else {
    result.bits = bits;
  }
  result.channels = rendered.channels;
  result.seconds =
      round_to(double(rendered.frames) / (rendered.sample_rate ? rendered.sample_rate : 1), 0.01);
  result.before = measured(before);
  result.after = measured(rendered.after);
  // Keeps the record readable: a gain that isn't finite would be stored as null, which read_file
  // refuses.
  result.gain_db = std::isfinite(gain.db) ? round_to(gain.db, 0.01) : 0.0;
  // Takes the unrounded measurement, not `result.after`, so rounding to 0.1 doesn't add to the
  // tolerance.
  result.checks = checks_for(rendered.after, item.loudness, gain.held_by_ceiling,
                             std::size_t(rendered.frames) * rendered.channels, rendered.channels);
  result.ok = true;
  for (const Check& c : result.checks) {
    if (!c.ok) {
      result.ok = false;
      break;
    }
  }
  return result;
}

}  // namespace vellora
