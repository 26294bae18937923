#pragma once
// A document streamed into a tree whose nodes, names and attribute text live in one arena: a
// document of millions of elements is read without an allocation per element, and a reader
// that is done with a subtree gives its memory back for the next one. Lenient as the tree of
// xml_tree.h: elements still open at the end are closed, bad attributes are dropped.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vellora {

class XmlStreamReader;

// An attribute decoded as the tree of xml_tree.h decodes it.
struct ArenaXmlAttribute {
  std::string_view name;
  std::string_view value;
};

// One element: its name as written, its attributes and its children; no text.
struct ArenaXmlNode {
  std::string_view name;
  // Attribute text as written, when it holds no reference and is valid UTF-8 (so each value
  // reads as written); otherwise empty and the attributes stand decoded in `decoded`.
  std::string_view attributes;
  const ArenaXmlAttribute* decoded = nullptr;
  std::size_t decoded_count = 0;
  ArenaXmlNode* first = nullptr;
  ArenaXmlNode* last = nullptr;
  ArenaXmlNode* next = nullptr;

  // The first child named `name`, or null.
  const ArenaXmlNode* child(std::string_view name) const;
  // The value of the first attribute named `name`, decoded; empty when it couldn't be decoded.
  std::optional<std::string_view> attr(std::string_view name) const;
  // attr() of each name in `names`, into `values`, in one pass over the attributes.
  void attrs(const std::string_view* names, std::optional<std::string_view>* values, std::size_t count) const;
};

// Blocks of memory handed out front to back and given back from a mark to the end.
class XmlArena {
 public:
  struct Mark {
    std::size_t block = 0;
    std::size_t used = 0;
  };

  std::string_view copy(std::string_view text);
  ArenaXmlNode* node();
  ArenaXmlAttribute* attributes(std::size_t count);
  Mark mark() const { return Mark{block_, used_}; }
  XmlArena() = default;
  ~XmlArena();
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // Everything handed out since `at` may be handed out again; the blocks are kept for it.
  void rewind(Mark at);

 private:
  void* take(std::size_t bytes, std::size_t align);

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::size_t block_ = 0;
  std::size_t used_ = 0;
};

// What a streamed read keeps of an element.
enum class ArenaXmlKeep { whole, name_only, nothing };

// How read_arena_xml_streamed builds its tree. `open` holds the kept elements still open, a
// pseudo-element "#doc" first and the document element next.
struct ArenaXmlRules {
  // Asked at each start tag under kept elements; none keeps everything. name_only keeps the
  // element's name alone, nothing drops it with everything inside.
  std::function<ArenaXmlKeep(const std::vector<ArenaXmlNode*>& open, std::string_view name)> keep;
  // Told of each kept element once it ended, before it joins its parent; returns true when it
  // took the element, which then stays out of the tree.
  std::function<bool(ArenaXmlNode& element, const std::vector<ArenaXmlNode*>& open)> take;
};

// Reads a document from a stream into `arena`, keeping what the rules say and no text, and
// returns its document element. Fails with "reading XML" over the tokenizer's error (malformed
// markup, an end tag that doesn't match or has nothing open, nesting deeper than kMaxXmlDepth),
// and with "empty XML document" when no element stands at the top level; the whole document is
// checked for well-formed markup, dropped parts included.
const ArenaXmlNode& read_arena_xml_streamed(XmlStreamReader& reader, XmlArena& arena,
                                            const ArenaXmlRules& rules);

// Iterates the children of a node in document order.
class ArenaXmlChildren {
 public:
  class iterator {
   public:
    explicit iterator(const ArenaXmlNode* at) : at_(at) {}
    const ArenaXmlNode& operator*() const { return *at_; }
    iterator& operator++() {
      at_ = at_->next;
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    const ArenaXmlNode* at_;
  };
  explicit ArenaXmlChildren(const ArenaXmlNode& node) : first_(node.first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(nullptr); }
  bool empty() const { return first_ == nullptr; }

 private:
  const ArenaXmlNode* first_;
};

}  // namespace vellora
