/*
 * Builds an element tree from streamed XML events, with nodes, names and attribute text all placed
 * in one bump-allocated arena. The reading loop keeps a stack of open kept elements and a separate
 * record of dropped ones, so end tags are matched in both. A finished node goes first to the
 * caller's take rule and, if not claimed, is linked under its parent. Views in the tree point into
 * arena blocks, so they hold until the arena is rewound past them or destroyed.
 */
#include "core/formats/xml_arena.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/formats/xml.h"
#include "core/formats/xml_stream.h"
#include "core/formats/xml_tree.h"

// Under AddressSanitizer the arena's free memory is poisoned, so a node read after its track
// gave it back is caught.
#if defined(__SANITIZE_ADDRESS__)
#define VELLORA_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLORA_ARENA_ASAN 1
#endif
#endif
#ifdef VELLORA_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define VELLORA_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define VELLORA_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
// The casts still use both arguments, so a variable computed just for poisoning, such as `from` in
// rewind(), raises no unused warning in ordinary builds.
#define VELLORA_POISON(at, size) ((void)(at), (void)(size))
#define VELLORA_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace vellora {
namespace {

// 1 MiB, the smallest block; a single larger request gets a block of exactly its own size.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Text that needs no decoding: no reference and valid UTF-8. Almost every tag is ASCII, which
// is told apart without the full check.
bool reads_as_written(std::string_view text) {
  if (std::memchr(text.data(), '&', text.size())) return false;
  for (char c : text) {
    // The first non-ASCII byte settles the matter: the full check covers the whole text, so the
    // loop need not go on.
    if (static_cast<unsigned char>(c) >= 0x80) return is_valid_utf8(text);
  }
  return true;
}

// Copies what it needs out of the event, whose views die at the reader's next call. Just one of
// `attributes` and `decoded` is filled; if decoding yields no attributes, both stay empty and
// lookups find nothing.
ArenaXmlNode* make_node(XmlArena& arena, const XmlEvent& event) {
  ArenaXmlNode* node = arena.node();
  node->name = arena.copy(event.name);
  if (reads_as_written(event.attributes)) {
    node->attributes = arena.copy(event.attributes);
    return node;
  }
  std::vector<std::pair<std::string, std::string>> found = decode_xml_attributes(event.attributes);
  ArenaXmlAttribute* decoded = arena.attributes(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    decoded[i] = ArenaXmlAttribute{arena.copy(found[i].first), arena.copy(found[i].second)};
  }
  node->decoded = decoded;
  node->decoded_count = found.size();
  return node;
}

// Keeping `last` makes this constant-time however many children there are. The child's own `next`
// must be null, as it is in a fresh node.
void append_child(ArenaXmlNode& parent, ArenaXmlNode* child) {
  if (parent.last) {
    parent.last->next = child;
  } else {
    parent.first = child;
  }
  parent.last = child;
}

}  // namespace

// Bumps `used_` within the current block, moving to a kept or new block when the piece doesn't
// fit; the tail left behind stays unused until a rewind. `align` must be a power of two for the
// mask to work.
void* XmlArena::take(std::size_t bytes, std::size_t align) {
  for (;;) {
    if (block_ < blocks_.size()) {
      // Rounds up to the alignment: with `used_` 13 and `align` 8, (13 + 7) & ~7 gives 16.
      std::size_t at = (used_ + align - 1) & ~(align - 1);
      if (at + bytes <= blocks_[block_].size) {
        used_ = at + bytes;
        VELLORA_UNPOISON(blocks_[block_].bytes.get() + at, bytes);
        return blocks_[block_].bytes.get() + at;
      }
      ++block_;
      used_ = 0;
      // A kept block too small for this piece makes way for one that holds it.
      if (block_ < blocks_.size() && blocks_[block_].size < bytes) {
        VELLORA_UNPOISON(blocks_[block_].bytes.get(), blocks_[block_].size);
        // Replacing the block loses nothing, since blocks past the current one hold no live data.
        blocks_[block_] = Block{std::make_unique<char[]>(bytes), bytes};
        VELLORA_POISON(blocks_[block_].bytes.get(), bytes);
      }
      continue;
    }
    std::size_t size = std::max(kBlockBytes, bytes);
    blocks_.push_back(Block{std::make_unique<char[]>(size), size});
    VELLORA_POISON(blocks_.back().bytes.get(), size);
    block_ = blocks_.size() - 1;
    used_ = 0;
  }
}

// Marks must be unwound like a stack: pointers and marks obtained after `at` are dead from here
// on. No destructors run, and none are needed, as nodes and attributes hold just views, pointers
// and counts.
void XmlArena::rewind(Mark at) {
  // Blocks after `block_` are still poisoned from before, so the loop stops there. From block 2
  // back to a mark at block 0, offset 100, it poisons block 0 from byte 100 and blocks 1 and 2
  // whole.
  for (std::size_t i = at.block; i < blocks_.size() && i <= block_; ++i) {
    std::size_t from = i == at.block ? at.used : 0;
    VELLORA_POISON(blocks_[i].bytes.get() + from, blocks_[i].size - from);
  }
  block_ = at.block;
  used_ = at.used;
}

XmlArena::~XmlArena() {
  // The blocks go back to the allocator as they came from it.
  for (Block& block : blocks_) VELLORA_UNPOISON(block.bytes.get(), block.size);
}

// Packed without alignment and without a terminating NUL; empty text takes no space.
std::string_view XmlArena::copy(std::string_view text) {
  if (text.empty()) return {};
  char* at = static_cast<char*>(take(text.size(), 1));
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

ArenaXmlNode* XmlArena::node() {
  return new (take(sizeof(ArenaXmlNode), alignof(ArenaXmlNode))) ArenaXmlNode();
}

ArenaXmlAttribute* XmlArena::attributes(std::size_t count) {
  if (count == 0) return nullptr;
  auto* out =
      static_cast<ArenaXmlAttribute*>(take(count * sizeof(ArenaXmlAttribute), alignof(ArenaXmlAttribute)));
  for (std::size_t i = 0; i < count; ++i) new (out + i) ArenaXmlAttribute();
  return out;
}

const ArenaXmlNode* ArenaXmlNode::child(std::string_view wanted) const {
  for (const ArenaXmlNode* c = first; c; c = c->next) {
    if (c->name == wanted) return c;
  }
  return nullptr;
}

std::optional<std::string_view> ArenaXmlNode::attr(std::string_view wanted) const {
  if (decoded) {
    for (std::size_t i = 0; i < decoded_count; ++i) {
      if (decoded[i].name == wanted) return decoded[i].value;
    }
    return std::nullopt;
  }
  XmlAttributeCursor cursor(attributes);
  XmlRawAttribute raw;
  for (;;) {
    XmlAttributeStep step = cursor.next(raw);
    if (step == XmlAttributeStep::End) return std::nullopt;
    // Malformed pieces are stepped over and the search goes on; of duplicate names, the first
    // wins.
    if (step == XmlAttributeStep::Attribute && raw.name == wanted) return raw.value;
  }
}

void ArenaXmlNode::attrs(const std::string_view* names, std::optional<std::string_view>* values,
                         std::size_t count) const {
  std::fill(values, values + count, std::nullopt);
  auto offer = [&](std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < count; ++i) {
      // A filled slot is left alone, so the first duplicate wins as in attr(), while a name asked
      // for twice fills both slots.
      if (!values[i] && names[i] == name) values[i] = value;
    }
  };
  if (decoded) {
    for (std::size_t i = 0; i < decoded_count; ++i) offer(decoded[i].name, decoded[i].value);
    return;
  }
  XmlAttributeCursor cursor(attributes);
  XmlRawAttribute raw;
  for (;;) {
    XmlAttributeStep step = cursor.next(raw);
    if (step == XmlAttributeStep::End) return;
    if (step == XmlAttributeStep::Attribute) offer(raw.name, raw.value);
  }
}

const ArenaXmlNode& read_arena_xml_streamed(XmlStreamReader& reader, XmlArena& arena,
                                            const ArenaXmlRules& rules) {
  ArenaXmlNode* document = arena.node();
  document->name = "#doc";
  std::vector<ArenaXmlNode*> open{document};
  // The names of the dropped elements still open, end to end, to match their end tags.
  std::string dropped;
  // Offsets where each name begins: dropping "ab" and then "c" gives "abc" with starts 0 and 2, so
  // the innermost name is the text from offset 2.
  std::vector<std::size_t> dropped_starts;
  auto drop = [&](std::string_view name) {
    dropped_starts.push_back(dropped.size());
    dropped.append(name);
  };
  // The node must already be off `open`, so that `open.back()` is its parent both here and in the
  // take rule.
  auto settle = [&](ArenaXmlNode* done) {
    if (!rules.take || !rules.take(*done, open)) append_child(*open.back(), done);
  };
  with_context("reading XML", [&] {
    auto fail = [&](const std::string& what) {
      throw Error("line " + std::to_string(reader.event_line()) + ": " + what);
    };
    for (;;) {
      XmlEvent event = reader.next();
      switch (event.kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          bool empty = event.kind == XmlEventKind::Empty;
          // `open` also counts "#doc", hence `>`: with 1024 elements open the sum is 1025 and
          // another start tag fails. Empty tags open nothing and are exempt.
          if (!empty && open.size() + dropped_starts.size() > kMaxXmlDepth) {
            fail("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
          }
          ArenaXmlKeep keep = ArenaXmlKeep::whole;
          // Inside a dropped element the keep rule isn't asked; everything below goes with it.
          if (!dropped_starts.empty()) {
            keep = ArenaXmlKeep::nothing;
          } else if (rules.keep) {
            keep = rules.keep(open, event.name);
          }
          if (keep == ArenaXmlKeep::nothing) {
            if (!empty) drop(event.name);
            break;
          }
          ArenaXmlNode* node;
          if (keep == ArenaXmlKeep::whole) {
            node = make_node(arena, event);
          } else {
            node = arena.node();
            node->name = arena.copy(event.name);
          }
          if (empty || keep == ArenaXmlKeep::name_only) {
            // A name-only element settles at its start tag; recording its name as dropped discards
            // its content and still matches its end tag.
            if (!empty) drop(event.name);
            settle(node);
          } else {
            open.push_back(node);
          }
          break;
        }
        case XmlEventKind::End: {
          if (!dropped_starts.empty()) {
            std::string_view innermost = std::string_view(dropped).substr(dropped_starts.back());
            if (innermost != event.name) {
              fail("end tag </" + to_valid_utf8(event.name) + "> doesn't match the open <" +
                   to_valid_utf8(innermost) + ">");
            }
            dropped.resize(dropped_starts.back());
            dropped_starts.pop_back();
            break;
          }
          if (open.size() == 1) fail("end tag </" + to_valid_utf8(event.name) + "> has no open element");
          std::string_view name = open.back()->name;
          // Names are compared as the element tree compares them: made valid UTF-8 first.
          if (name != event.name && to_valid_utf8(name) != to_valid_utf8(event.name)) {
            fail("end tag </" + to_valid_utf8(event.name) + "> doesn't match the open <" +
                 to_valid_utf8(name) + ">");
          }
          ArenaXmlNode* done = open.back();
          open.pop_back();
          settle(done);
          break;
        }
        case XmlEventKind::Text:
        case XmlEventKind::Other:
          break;
        case XmlEventKind::Eof:
          // Leaves the lambda alone; the closing of open elements below still runs.
          return;
      }
    }
  });
  // Elements still open at the end are closed where they stand.
  while (open.size() > 1) {
    ArenaXmlNode* done = open.back();
    open.pop_back();
    settle(done);
  }
  // Also reached when the take rule claimed every top-level element, as those are never linked
  // under "#doc".
  if (!document->first) throw Error("empty XML document");
  return *document->first;
}

}  // namespace vellora
