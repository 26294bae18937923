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
    if (!tokenizer_) {
      std::string_view piece(buffer_.data() + begin_, buffer_.size() - begin_);
      if (at_start_ && !ended_ && piece.size() < 4) {
        read_more();  // the byte-order mark is looked for in a whole first piece
        continue;
      }
      // One tokenizer reads the whole piece; lines are counted once over each piece, when it's
      // let go, and for an event only when a message asks for its line.
      tokenizer_.emplace(piece, XmlWindow{at_start_, !ended_, lines_consumed_});
    }
    XmlEvent event = tokenizer_->next();
    if (!tokenizer_->needs_more()) {
      at_start_ = false;
      return event;
    }
    lines_consumed_ += count_byte(buffer_.data() + begin_, tokenizer_->position(), '\n');
    begin_ += tokenizer_->position();
    tokenizer_.reset();
    read_more();
  }
}

std::size_t XmlStreamReader::event_line() const {
  return tokenizer_ ? tokenizer_->line_at(tokenizer_->event_offset()) : lines_consumed_ + 1;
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
