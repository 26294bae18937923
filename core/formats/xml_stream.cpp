#include "core/formats/xml_stream.h"

#include <algorithm>

#include "core/base/error.h"

namespace vellora {

namespace {

// Bytes asked of the source at a time; more while one piece of markup is longer, so a long
// tag is scanned a few times, not once per chunk.
constexpr std::size_t kChunk = 256 * 1024;

}  // namespace

XmlStreamReader::XmlStreamReader(Source source, std::size_t max_markup)
    : source_(std::move(source)), max_markup_(max_markup) {}

XmlEvent XmlStreamReader::next() {
  for (;;) {
    std::string_view piece(buffer_.data() + begin_, buffer_.size() - begin_);
    if (at_start_ && !ended_ && piece.size() < 4) {
      read_more();  // the byte-order mark is looked for in a whole first piece
      continue;
    }
    XmlTokenizer tokenizer(piece, XmlWindow{at_start_, !ended_, lines_consumed_});
    XmlEvent event = tokenizer.next();
    if (!tokenizer.needs_more()) {
      at_start_ = false;
      event_line_ = tokenizer.line_at(tokenizer.event_offset());
      // One count over every byte read keeps the lines exact for messages.
      lines_consumed_ +=
          static_cast<std::size_t>(std::count(piece.begin(), piece.begin() + tokenizer.position(), '\n'));
      begin_ += tokenizer.position();
      return event;
    }
    read_more();
  }
}

std::size_t XmlStreamReader::event_line() const {
  return event_line_;
}

void XmlStreamReader::read_more() {
  // What was read is dropped; only the cut-off piece of markup stays.
  buffer_.erase(0, begin_);
  begin_ = 0;
  if (buffer_.size() > max_markup_) {
    throw Error("line " + std::to_string(lines_consumed_ + 1) + ": a piece of markup is longer than " +
                std::to_string(max_markup_) + " bytes");
  }
  std::size_t have = buffer_.size();
  std::size_t want = std::max(kChunk, have);
  buffer_.resize(have + want);
  std::size_t got = 0;
  try {
    got = source_(buffer_.data() + have, want);
  } catch (...) {
    buffer_.resize(have);
    throw;
  }
  buffer_.resize(have + got);
  if (got == 0) ended_ = true;
}

}  // namespace vellora
