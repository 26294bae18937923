/*
 * Checks how a delivered file gets its name and how one item of a delivery is rendered and judged.
 * A name starts as a template filled from NameTokens, is tidied and shortened, and is then claimed
 * in a NameTable that keeps it unique within the run. The item test passes one such table through
 * several renders, so the order of the calls decides which file gets a number. Each render returns
 * a FileResult with the gain, the measurements and the checks, and one failed check makes the
 * whole result not ok.
 */
#include "core/deliver/render_item.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/audio/decode.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A full set of values except for stem and kbps, which stay empty; the cases below blank or change
// single fields of a copy.
NameTokens tokens() {
  NameTokens t;
  t.n = "01";
  t.title = "Song";
  t.item = "WAV 24-bit";
  t.project = "Album";
  t.client = "Acme";
  t.format = "WAV";
  t.sr = "44.1k";
  t.bits = "24bit";
  t.date = "2025-03-14";
  t.rev = "r2";
  return t;
}

TEST(DeliveryNaming, TemplatesFillAndTidy) {
  NameTokens no_number = tokens();
  no_number.n = "";
  NameTokens no_label = tokens();
  no_label.item = "";
  NameTokens sneaky = tokens();
  sneaky.title = "Song {rev}";
  NameTokens slash = tokens();
  slash.title = "AC/DC";
  // An empty value takes its surroundings with it: "({item})" loses its brackets and " - {stem}"
  // its dash. Placeholders match by exact case, so {Title} stays as written, like the unknown
  // {foo}. If nothing is left the name is "Untitled", and a slash becomes a dash because it would
  // otherwise split the path.
  struct Case {
    std::string naming;
    NameTokens values;
    std::string base;
  } cases[] = {
      {"{n} {title} ({item})", tokens(), "01 Song (WAV 24-bit)"},
      {"{n} {title} ({item})", no_number, "Song (WAV 24-bit)"},
      {"{n} {title} ({item})", no_label, "01 Song"},
      {"{n} {title} - {stem} ({item})", no_label, "01 Song"},
      {"{project}_{client}_{sr}_{bits}{kbps}_{date}_{rev}_{format}", tokens(),
       "Album_Acme_44.1k_24bit_2025-03-14_r2_WAV"},
      {"{foo} {Title} {title}", tokens(), "{foo} {Title} Song"},
      {"{kbps}{stem}", tokens(), "Untitled"},
      {"{title}", sneaky, "Song {rev}"},  // a value is never filled again
      {"{title}", slash, "AC-DC"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_base_name(c.naming, c.values, 3), c.base) << c.naming;

  // A name longer than the file system allows is cut at a character boundary, leaving room for
  // a count and the extension.
  NameTokens longer = tokens();
  longer.title.clear();
  // "é" takes two bytes in UTF-8, so the title is 400 bytes long, well past the limit of 255.
  for (int i = 0; i < 200; ++i) longer.title += "é";
  std::string base = file_base_name("{title}", longer, 4);
  // The reserved ending is 11 bytes, so at most 244 remain for the name.
  EXPECT_LE(base.size() + std::string(" 99999.flac").size(), 255u);
  // An odd length would mean that the cut went through the middle of an "é".
  EXPECT_EQ(base.size() % 2, 0u);
  EXPECT_EQ(base.substr(0, 4), "éé");
}

TEST(DeliveryNaming, NamesStayUniqueWithoutCase) {
  NameTable names;
  std::vector<std::string> got;
  // The second "Mix" becomes "Mix 2", so the literal "Mix 2" that follows has to become "Mix 2 2".
  // "mix" counts as the same name as "Mix", finds 2 in use and gets 3 while keeping its own case,
  // and the last "Mix" gets 4.
  for (const char* base : {"Mix", "Mix", "Mix 2", "mix", "Song", "Mix"}) got.push_back(names.claim(base));
  EXPECT_EQ(got, (std::vector<std::string>{"Mix", "Mix 2", "Mix 2 2", "mix 3", "Song", "Mix 4"}));
}

TEST(DeliveryItem, GainChecksAndRecord) {
  TempDir dir;
  // A 1 kHz tone at about -20 LUFS with a true peak near -17 dBTP that fades in.
  AudioBuffer audio{{}, 2, 48000, 24};
  for (int i = 0; i < 48000 * 3; ++i) {
    double t = i / 48000.0;
    float v = float(std::min(1.0, t * 4) * 0.1 * std::sin(2 * M_PI * 1000 * t));
    audio.samples.push_back(v);
    audio.samples.push_back(v);
  }
  Loudness before = measure_loudness(audio.samples, 2, 48000);
  RunContext context;
  context.project_name = "Album";
  context.client = "Acme";
  context.spec = builtin_delivery_specs()[0];
  context.folder = dir.path();
  context.revision = 1;
  Source source{"/in/song.wav", SourceKind::Mix, "Song", "01", std::nullopt};
  NameTable names;

  // The target of −5 lies above the ceiling of −10, so the item can't meet both. That forces the
  // ceiling to hold the gain back.
  Item held{"Loud",       AppliesTo::Mix, DeliveryFormat::Wav, std::nullopt,
            std::nullopt, std::nullopt,   std::nullopt,        LoudnessRule{-5.0, 1.0, -10.0, true}};
  FileResult a = render_delivery_item(context, source, held, audio, before, "2025-03-14", names);
  EXPECT_EQ(a.name, "01 Song (Loud).wav");
  EXPECT_EQ(a.bits, 24u);
  EXPECT_EQ(a.kbps, std::nullopt);
  EXPECT_EQ(a.seconds, 3.0);
  // The gain stops where the true peak meets the −10 dBTP ceiling, short of what the loudness
  // target asks for.
  EXPECT_NEAR(a.gain_db, -10.0 - *measured(before).true_peak, 0.06);
  ASSERT_EQ(a.checks.size(), 2u);
  EXPECT_EQ(a.checks[0].label, "Loudness");
  // Staying under the ceiling costs the loudness target: this check fails, the true peak check
  // passes, and the file as a whole isn't ok.
  EXPECT_FALSE(a.checks[0].ok);
  EXPECT_NE(
      a.checks[0].detail.find("; reaching -5.0 would exceed the -10.0 dBTP ceiling (limit it in the master)"),
      std::string::npos)
      << a.checks[0].detail;
  EXPECT_TRUE(a.checks[1].ok) << a.checks[1].detail;
  EXPECT_FALSE(a.ok);

  // Measured only: no gain; mono from stereo re-measures before; the same name is numbered.
  Item measured_only = held;
  // With the last field false the loudness is still checked against its target, but no gain is
  // applied to reach it.
  measured_only.loudness = LoudnessRule{-20.0, 0.5, -1.0, false};
  measured_only.channels = 1;
  measured_only.format = DeliveryFormat::Flac;
  measured_only.label = "Loud";
  FileResult b = render_delivery_item(context, source, measured_only, audio, before, "2025-03-14", names);
  // The number is added although the first file was a .wav and this is a .flac: the table compares
  // names without their extensions.
  EXPECT_EQ(b.name, "01 Song (Loud) 2.flac");
  EXPECT_EQ(b.gain_db, 0.0);
  EXPECT_EQ(b.channels, 1u);
  // Compares the text from the unit onwards, which leaves the measured number itself open.
  EXPECT_EQ(b.checks[0].detail.substr(b.checks[0].detail.find(" LUFS")), " LUFS (target -20.0 \u00b10.5)");
  AudioBuffer back = decode_audio(b.path);
  EXPECT_EQ(back.channels, 1u);
  EXPECT_EQ(back.bits, 24u);

  // Silence: no gain, a failed "silent" loudness check, a passing true peak of -inf.
  AudioBuffer silent{std::vector<float>(48000 * 2, 0.0f), 2, 48000, 16};
  FileResult s = render_delivery_item(context, source, held, silent,
                                      measure_loudness(silent.samples, 2, 48000), "2025-03-14", names);
  EXPECT_EQ(s.gain_db, 0.0);
  // A loudness of minus infinity is recorded as no value, not as a number.
  EXPECT_EQ(s.before.integrated, std::nullopt);
  ASSERT_EQ(s.checks.size(), 2u);
  EXPECT_EQ(s.checks[0].detail, "silent");
  EXPECT_TRUE(s.checks[1].ok);
  EXPECT_EQ(s.checks[1].detail, "-inf dBTP (ceiling -10.0)");

  // An empty source: length 0 and a failed "Length" check.
  AudioBuffer empty{{}, 2, 48000, 24};
  Item plain{"Plain", AppliesTo::Mix, DeliveryFormat::Wav, 48000,
             24,      std::nullopt,   std::nullopt,        std::nullopt};
  // This item has no loudness rule, so the failed "Length" check is the one entry in the list.
  FileResult e = render_delivery_item(context, source, plain, empty, Loudness{}, "2025-03-14", names);
  EXPECT_EQ(e.seconds, 0.0);
  ASSERT_EQ(e.checks.size(), 1u);
  EXPECT_EQ(e.checks[0].label, "Length");
  EXPECT_EQ(to_json(e)["after"]["range"], 0.0);
}

}  // namespace
}  // namespace vellora
