#include "host/status_line.h"

#include <algorithm>

namespace tavorin {

std::string StatusLine::show(std::string_view text, std::size_t columns) {
  if (program_ || mid_line_ || closed_) return {};
  // Back to the start of the line, the text, and blanks over what a longer line left; the
  // cursor stays at their end, so the line covers the wider of the two from now on.
  std::string bytes = "\r";
  bytes.append(text);
  if (columns < shown_) bytes.append(shown_ - columns, ' ');
  shown_ = std::max(shown_, columns);
  if (shown_ == 0) shown_ = 1;  // an empty line still moved the cursor to the start
  return bytes;
}

std::string StatusLine::clear() {
  if (shown_ == 0) return {};
  std::string bytes = "\r";
  bytes.append(shown_, ' ');
  bytes += '\r';
  shown_ = 0;
  return bytes;
}

void StatusLine::output_written(std::string_view text) {
  if (!text.empty()) mid_line_ = text.back() != '\n';
}

std::string StatusLine::begin_program() {
  program_ = true;
  return clear();
}

std::string StatusLine::close() {
  closed_ = true;
  return clear();
}

}  // namespace tavorin
