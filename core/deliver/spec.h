#pragma once
// Delivery specs: what files a delivery makes. Eight are built in; the user's own live in
// "deliver-specs.json" in the application-data folder. The JSON form is the same in the file
// and on the command channel.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Which sources an item is made from.
enum class AppliesTo { Mix, Stems, All };
// The file format of a delivered item.
enum class DeliveryFormat { Wav, Aiff, Flac, Mp3 };

// An item's loudness target and true-peak ceiling; `normalize` applies gain toward the target.
struct LoudnessRule {
  std::optional<double> target;  // LUFS
  double tolerance = 1.0;        // LU
  double ceiling = -1.0;         // dBTP
  bool normalize = false;
  bool operator==(const LoudnessRule&) const = default;
};

// One file a spec makes from each source it applies to.
struct Item {
  std::string label;
  AppliesTo applies_to = AppliesTo::Mix;
  DeliveryFormat format = DeliveryFormat::Wav;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> bits;
  std::optional<uint32_t> kbps;
  std::optional<uint64_t> channels;  // none or 0 keeps the source's count
  std::optional<LoudnessRule> loudness;
  bool operator==(const Item&) const = default;
};

// A named list of items, two file-name templates and whether to pack a zip.
struct Spec {
  std::string id;
  std::string name;
  std::string description;
  std::vector<Item> items;
  std::string naming;
  std::string stem_naming;
  bool zip = false;
  bool builtin = false;
  bool operator==(const Spec&) const = default;
};

std::string default_naming();
std::string default_stem_naming();

// The written names of the enumerations ("mix", "wav", ...).
std::string_view applies_to_name(AppliesTo value);
std::string_view format_name(DeliveryFormat value);

// Reads a spec from its JSON form: an object (unknown keys ignored) or an array of its fields
// in order; enumerations as their name or as {"name": null}. Throws Error with the reader's
// message (the missing or repeated field, the rejected name, the expected type).
Spec read_spec(const nlohmann::json& value);
// The written form: every key, in order, absent values as null.
nlohmann::ordered_json spec_json(const Spec& spec);

// JSON text parsed with every duplicate key in an object refused; throws Error.
nlohmann::json parse_json_refusing_duplicates(std::string_view text);

// The eight built-in specs, fresh, in their fixed order.
std::vector<Spec> builtin_delivery_specs();
Spec build_builtin_spec(std::string id, std::string name, std::string description, std::vector<Item> items,
                        bool zip);

// The path of the user's spec file in `data_dir`.
std::filesystem::path user_specs_path(const std::filesystem::path& data_dir);
// The user's specs in file order; none when the file is missing or anything in it is not a
// valid spec list.
std::vector<Spec> load_user_specs(const std::filesystem::path& data_dir);
// The built-ins followed by the user's specs, unmerged; a lookup takes the first match.
std::vector<Spec> all_delivery_specs(const std::filesystem::path& data_dir);
// The file text of a spec list: pretty-printed with two spaces, no final newline.
std::string user_specs_text(const std::vector<Spec>& specs);
// Replaces the user's spec file atomically with `specs`.
void write_user_specs(const std::filesystem::path& data_dir, const std::vector<Spec>& specs);

// Stores a user spec (a new "custom-…" id for an empty or built-in id; replaced where it stands
// when its id is known) and returns it as stored. Errors: "Give the spec a name", "Add at least
// one file to make", the unreadable-file notice, the write's error.
Spec save_user_spec(const std::filesystem::path& data_dir, Spec spec);
// Removes every user spec with `id` and rewrites the file. Throws Error when no user spec has
// that id: "That spec is built in and can't be deleted" for a built-in one, else "That spec no
// longer exists".
void delete_user_spec(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace vellora
