/*
 * Turns a file's bytes into text lines through a small buffer. read_line collects bytes from next,
 * which folds line ends and remembers an end or error, and next draws on next_raw.
 */
#include "argexpand/text_reader.h"

namespace tavorin {

namespace {
constexpr int kCtrlZ = 0x1A;
}  // namespace

int TextReader::next_raw() {
  if (at_ == have_) {
    std::int64_t n = host_.read_file(handle_, raw_, sizeof raw_, nullptr);
    if (n < 0) return kError;
    if (n == 0) return kEnd;
    have_ = static_cast<std::size_t>(n);
    at_ = 0;
  }
  return raw_[at_++];
}

int TextReader::next() {
  if (failed_) return kError;
  if (ended_) return kEnd;
  int c;
  if (pending_ != kNothing) {
    c = pending_;
    pending_ = kNothing;
  } else {
    c = next_raw();
  }
  if (c == '\r') {
    int after = next_raw();
    if (after == '\n') return '\n';
    // This may be another CR: in CR CR LF the second one waits here and still pairs with the line
    // feed on the next call.
    pending_ = after;  // a lone CR passes through; what followed it comes next
  } else if (c == kCtrlZ || c == kEnd) {
    ended_ = true;
    return kEnd;
  } else if (c == kError) {
    failed_ = true;
  }
  return c;
}

std::int64_t TextReader::read_line(char* buffer, std::size_t room) {
  std::size_t n = 0;
  while (n + 1 < room) {
    int c = next();
    if (c == kError) {
      buffer[0] = '\0';
      return -1;
    }
    if (c == kEnd) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return static_cast<std::int64_t>(n);
}

}  // namespace tavorin
