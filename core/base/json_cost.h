#pragma once
// What reading a JSON text costs in memory, told before anything is read. Peers answer and
// callers send JSON of up to megabytes, and the cost of a document depends on what it holds
// more than on its size: "[{},{},…]" takes some thirty times its bytes, "[0,0,…]" twelve or
// more. Every text from outside is held to one bound in proportion to its size, checked by a
// pass that allocates nothing, so a text over the bound is dropped having cost nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora {

// What a text of `size` bytes may take in memory once read: kJsonCostPerByte times its size
// plus kJsonCostAllowance (so that small texts, whose few values cost more than their bytes,
// always read). Real answers and requests name things and take a few times their size; runs of
// empty values take far more.
inline constexpr uint64_t kJsonCostPerByte = 10;
inline constexpr uint64_t kJsonCostAllowance = 1u << 20;
uint64_t json_cost_bound(size_t size);

// The most memory reading `text` as a document (nlohmann::json) takes at any moment: each value
// and string as its own allocation, each container with the growth of its storage (old and new
// storage both held while it grows), each object member's tree node, and the reader's buffer for
// the longest token; allocations rounded as the C library rounds them. Readers that pull a text
// into structs (JsonPull) keep less than the document would. Counting stops once it passes
// `stop_above`. Text that isn't JSON is counted up to where a reader would stop; text nested
// more than 512 deep counts as UINT64_MAX.
uint64_t json_read_cost(std::string_view text, uint64_t stop_above = UINT64_MAX);

// True when reading `text` stays within json_cost_bound of its size.
bool json_cost_within_bound(std::string_view text);

// "<sender> sent an answer of 3.0 MB that would take more memory to read than Vellora gives an
// answer": what is said of an answer dropped for its cost.
std::string answer_over_cost_message(std::string_view sender, size_t size);

// Throws Error with answer_over_cost_message when `text` is over the bound.
void check_answer_cost(std::string_view sender, std::string_view text);

}  // namespace vellora
