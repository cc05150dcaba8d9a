#include "execute/reader.h"

namespace tavorin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

LineReader::LineReader(const Rules& rules)
    : rules_(rules), split_(rules.command_quoting), args_(rules.command_quoting) {}

void LineReader::feed(char c, int source) {
  if (lead_pending_) {
    lead_pending_ = false;
    if (source != lead_source_) misread(source ? source : lead_source_);
    stage_byte({c, source});
    return;
  }
  if (is_reader_lead(rules_, c)) {
    lead_pending_ = true;
    lead_source_ = source;
    stage_byte({c, source});
    return;
  }
  if (c == '|' && !split_.protects_next()) {
    misread(source);
    end_stage();
    return;
  }
  split_.step(c);
  stage_byte({c, source});
}

void LineReader::finish() { flush_duplication(); }

void LineReader::end_stage() {
  flush_duplication();
  phase_ = Phase::LeadingBlanks;
  args_ = QuoteTracker(rules_.command_quoting);
  args_empty_ = true;
  previous_source_ = 0;
  after_blank_ = false;
  word_escape_ = false;
}

LineReader::Place LineReader::place() const {
  if (duplication_size_ == 1) return Place::Argument;  // after the digit: argument text
  if (duplication_size_ > 1) return Place::RedirectedFile;
  switch (phase_) {
    case Phase::LeadingBlanks:
    case Phase::Name: return Place::ProgramName;
    case Phase::Args: return Place::Argument;
    case Phase::AfterGreater:
    case Phase::RedirectBlanks:
    case Phase::RedirectFile: break;
  }
  return Place::RedirectedFile;
}

QuoteTracker::Quote LineReader::quote() const {
  return place() == Place::Argument ? args_.quote() : QuoteTracker::Quote::None;
}

bool LineReader::escaped() const { return place() == Place::Argument && args_.escaped(); }

void LineReader::stage_byte(Byte b) {
  if (duplication_size_ == 0) {
    examine(b, true);
    return;
  }
  const char expected = duplication_size_ == 1 ? '>' : '&';
  if (duplication_size_ < 3 ? b.c == expected : is_digit(b.c)) {
    if (duplication_size_ < 3) {
      duplication_[duplication_size_++] = b;
      return;
    }
    for (int i = 0; i < 3; ++i) misread(duplication_[i].source);
    misread(b.source);
    misread(duplication_blank_source_);
    after_blank_ = false;
    duplication_size_ = 0;
    take_previous(b);
    return;
  }
  flush_duplication();
  stage_byte(b);
}

// What looked like the start of a handle duplication is read as ordinary bytes.
void LineReader::flush_duplication() {
  const int size = duplication_size_;
  if (size == 0) return;
  duplication_size_ = 0;
  examine(duplication_[0], false);
  for (int i = 1; i < size; ++i) examine(duplication_[i], true);
}

// True when b belongs to the program or file name being read: any byte but one that ends the
// word, and any byte after a backslash that takes it (the backslash itself taken as more than
// plain text when a value put it there).
bool LineReader::word_byte(Byte b) {
  if (word_escape_) {
    word_escape_ = false;
  } else if (escapes_in_word(rules_.command_quoting, b.c)) {
    misread(b.source);
    word_escape_ = true;
  } else if (ends_stage_word(b.c)) {
    return false;
  }
  take_previous(b);
  return true;
}

void LineReader::examine(Byte b, bool duplication_may_start) {
  const bool blank = is_stage_blank(b.c);
  switch (phase_) {
    case Phase::LeadingBlanks:
      if (blank) {
        misread(b.source);
        take_previous(b);
        return;
      }
      phase_ = Phase::Name;
      [[fallthrough]];
    case Phase::Name:
      if (word_byte(b)) return;
      misread(b.source);
      phase_ = Phase::Args;
      if (blank) {  // the one blank after the name
        take_previous(b);
        return;
      }
      argument_byte(b, duplication_may_start);
      return;
    case Phase::AfterGreater:
      phase_ = Phase::RedirectBlanks;
      if (b.c == '>') {  // ">>"
        misread(b.source);
        take_previous(b);
        return;
      }
      [[fallthrough]];
    case Phase::RedirectBlanks:
      if (blank) {
        misread(b.source);
        take_previous(b);
        return;
      }
      phase_ = Phase::RedirectFile;
      [[fallthrough]];
    case Phase::RedirectFile:
      if (word_byte(b)) return;
      misread(b.source);
      phase_ = Phase::Args;
      argument_byte(b, duplication_may_start);
      return;
    case Phase::Args: argument_byte(b, duplication_may_start); return;
  }
}

void LineReader::argument_byte(Byte b, bool duplication_may_start) {
  const bool protected_byte = args_.protects_next();
  if (!protected_byte) {
    if (duplication_may_start && is_digit(b.c) && (args_empty_ || after_blank_)) {
      duplication_[0] = b;
      duplication_size_ = 1;
      // The blank that lets it start is read as a separator: a value's blank must not be one
      // (the shell takes an escaped blank, or a second byte, into the word before).
      duplication_blank_source_ = args_empty_ ? 0 : previous_source_;
      return;
    }
    if (b.c == '<' || b.c == '>') {
      misread(b.source);
      phase_ = b.c == '>' ? Phase::AfterGreater : Phase::RedirectBlanks;
      after_blank_ = false;
      take_previous(b);
      return;
    }
  }
  if (args_.is_quoting_byte(b.c)) misread(b.source);
  args_.step(b.c);
  args_empty_ = false;
  after_blank_ = !protected_byte && is_stage_blank(b.c);
  take_previous(b);
}

}  // namespace tavorin
