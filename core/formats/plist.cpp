#include "core/formats/plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <string_view>

namespace vellora {
namespace {

// Whether an integer whose 64 bits read as negative was written as an unsigned value
// above the signed range. The library keeps that only as its own flag, which shows in
// how it writes the integer back out: without a minus sign.
bool above_signed_range(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (!xml) return false;
  std::string_view text(xml, length);
  std::size_t at = text.find("<integer>");
  bool unsigned_text = at != std::string_view::npos && at + 9 < text.size() && text[at + 9] != '-';
  std::free(xml);
  return unsigned_text;
}

}  // namespace

void Plist::Free::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

std::optional<Plist> Plist::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  Plist out;
  out.root_.reset(root);
  return out;
}

bool PlistNode::is_dict() const {
  return node_ && plist_get_node_type(node_) == PLIST_DICT;
}

std::optional<PlistNode> PlistNode::get(const std::string& key) const {
  if (!is_dict()) return std::nullopt;
  plist_t item = plist_dict_get_item(node_, key.c_str());
  if (!item) return std::nullopt;
  return PlistNode(item);
}

std::optional<double> PlistNode::number() const {
  if (!node_) return std::nullopt;
  switch (plist_get_node_type(node_)) {
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node_, &value);
      return value;
    }
    case PLIST_UINT: {
      // Integers are stored as 64 bits; negative values in two's complement.
      uint64_t value = 0;
      plist_get_uint_val(node_, &value);
      auto signed_value = static_cast<int64_t>(value);
      if (signed_value < 0 && above_signed_range(node_)) return std::nullopt;
      return static_cast<double>(signed_value);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> PlistNode::text() const {
  if (!node_ || plist_get_node_type(node_) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node_, &length);
  if (!value) return std::string();
  return std::string(value, static_cast<size_t>(length));
}

std::optional<std::vector<PlistNode>> PlistNode::items() const {
  if (!node_ || plist_get_node_type(node_) != PLIST_ARRAY) return std::nullopt;
  std::vector<PlistNode> out;
  uint32_t size = plist_array_get_size(node_);
  out.reserve(size);
  for (uint32_t i = 0; i < size; ++i) out.emplace_back(plist_array_get_item(node_, i));
  return out;
}

}  // namespace vellora
