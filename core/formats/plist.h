#pragma once
// Property lists (XML or binary form) read into memory, with the typed look-ups the
// session readers need. Values of an unexpected type read as absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// A node inside a parsed property list; valid while its Plist lives.
class PlistNode {
 public:
  explicit PlistNode(void* node) : node_(node) {}

  bool is_dict() const;
  // The value under `key` of a dictionary; none for other types or a missing key.
  std::optional<PlistNode> get(const std::string& key) const;
  // A real, or an integer within the signed 64-bit range, as a float; none for other
  // types and for integers above that range.
  std::optional<double> number() const;
  // A string's text.
  std::optional<std::string> text() const;
  // An array's elements; none when this is not an array.
  std::optional<std::vector<PlistNode>> items() const;

 private:
  void* node_;
};

// A whole property list, owning its nodes.
class Plist {
 public:
  // Parses XML or binary property-list bytes; none when they are neither.
  static std::optional<Plist> parse(std::string_view bytes);

  PlistNode root() const { return PlistNode(root_.get()); }

 private:
  struct Free {
    void operator()(void* node) const;
  };
  std::unique_ptr<void, Free> root_;
};

}  // namespace vellora
