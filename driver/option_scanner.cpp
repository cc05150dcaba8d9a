/*
 * Hands out one letter per call and keeps its place in the OptionScanner between calls:
 * option_index picks the element, option_offset the letter in it. Offset 1 means a fresh element,
 * and the end of the options is tested only there; a larger offset is the middle of a group such
 * as -rs. A path that finishes an element moves the index on and sets the offset back to 1.
 */
#include "driver/option_scanner.h"

#include <cstring>

namespace tavorin {

// Writes the scanner's diagnostic: element 0, the text, then the letter and a newline, each
// straight to handle 2.
static void diagnose(Host& host, const std::vector<std::string>& argv, const char* text, char c) {
  host.write_error(argv.empty() ? std::string_view() : std::string_view(argv[0]));
  host.write_error(text);
  const char tail[2] = {c, '\n'};
  host.write_error(std::string_view(tail, 2));
}

int get_option(OptionScanner& s, Host& host, const std::vector<std::string>& argv,
               const char* option_string) {
  const int count = static_cast<int>(argv.size());
  if (s.option_offset == 1) {
    if (s.option_index >= count) return -1;
    const std::string& element = argv[s.option_index];
    if (element.empty() || element[0] != '-' || element == "-") return -1;
    if (element == "--") {
      ++s.option_index;
      return -1;
    }
  }
  const std::string& element = argv[s.option_index];
  const char c = element[s.option_offset];
  s.option_letter = static_cast<signed char>(c);
  // strchr would find ':' as an argument mark and NUL as the string's end, so neither may be
  // looked up as a letter.
  const char* letter_in_string = (c == ':' || c == '\0') ? nullptr : std::strchr(option_string, c);
  const bool rest_follows = static_cast<std::size_t>(s.option_offset) + 1 < element.size();

  if (letter_in_string == nullptr) {
    if (s.option_errors) diagnose(host, argv, ": illegal option -- ", c);
    ++s.option_offset;
    if (!rest_follows) {
      ++s.option_index;
      s.option_offset = 1;
    }
    return '?';
  }
  // Tested before the single colon, which would match here too. With "o::", -oval gives "val" and
  // -o gives null, leaving the next element alone.
  if (letter_in_string[1] == ':' && letter_in_string[2] == ':') {
    s.option_argument = rest_follows ? element.c_str() + s.option_offset + 1 : nullptr;
    ++s.option_index;
    s.option_offset = 1;
    return c;
  }
  if (letter_in_string[1] == ':') {
    if (rest_follows) {
      s.option_argument = element.c_str() + s.option_offset + 1;
      ++s.option_index;
    } else {
      ++s.option_index;
      // The index already equals count here, so the next call returns -1.
      if (s.option_index >= count) {
        if (s.option_errors) diagnose(host, argv, ": option requires an argument -- ", c);
        s.option_offset = 1;
        return '?';
      }
      s.option_argument = argv[s.option_index].c_str();
      ++s.option_index;
    }
    s.option_offset = 1;
    return c;
  }
  ++s.option_offset;
  if (!rest_follows) {
    s.option_offset = 1;
    ++s.option_index;
  }
  s.option_argument = nullptr;
  return c;
}

}  // namespace tavorin
