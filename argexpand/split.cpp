/*
 * Turns an argument text into words, each in two parallel forms, a literal one and a pattern one
 * for wildcard expansion. split_words has trimmed cut the text down, then walks it once: a word
 * starts at a byte that separates nothing and runs to the first separator outside quotes.
 * sorting_off stands apart and keeps no state.
 */
#include "argexpand/split.h"

#include "argexpand/match.h"

namespace tavorin {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool separates(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool escapable(char c) { return c == '"' || c == '\'' || c == '{'; }

// The text as the splitter reads it: cut at the first CR or NUL, without leading blanks (their
// count goes to skipped) and without trailing blanks.
std::string_view trimmed(std::string_view text, std::size_t& skipped) {
  // The explicit length 2 keeps the NUL in the set; a view made from the bare literal would stop
  // before it.
  std::size_t cut = text.find_first_of(std::string_view("\r\0", 2));
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  std::size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  text.remove_prefix(first);
  skipped = first;
  while (text.size() > 1 && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<Word> split_words(const Rules& rules, std::string_view text) {
  std::size_t skipped = 0;
  text = trimmed(text, skipped);
  const bool double_byte = rules.charset == Charset::ShiftJis;
  std::vector<Word> words;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && separates(text[i])) ++i;
    if (i == text.size()) return words;
    Word word;
    // Counted in the untrimmed text: for "  -r" skipped is 2 and i is 0, so the offset is 2.
    word.offset = skipped + i;
    char quote = 0;
    auto copy = [&](std::string_view bytes) {
      word.literal.append(bytes);
      word.pattern.append(bytes);
    };
    do {
      char c = text[i];
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      // Tested before quotes and backslashes, since a second byte may equal one of those.
      if (double_byte &&
          is_dbcs_lead(static_cast<unsigned char>(c), static_cast<unsigned char>(next))) {
        copy(text.substr(i, 2));
        i += 2;
        continue;
      }
      if (!quote && (c == '*' || c == '?' || c == '[' || c == '{')) word.wildcard = true;
      if (quote && c == quote) {
        quote = 0;
        ++i;
      } else if (!quote && (c == '"' || c == '\'')) {
        quote = c;
        ++i;
      } else if (c == '\\' && escapable(next)) {
        copy(text.substr(i + 1, 1));
        i += 2;
      } else if (!quote && c == '{') {
        word.literal += '{';
        // One byte for one byte, so both forms stay equally long.
        word.pattern += kGroupMark;
        ++i;
      } else {
        copy(text.substr(i, 1));
        ++i;
      }
    } while (i < text.size() && (quote || !separates(text[i])));
    words.push_back(std::move(word));
  }
}

bool sorting_off(std::string_view xargs_value) {
  return xargs_value.find("NO_SORT") != std::string_view::npos;
}

}  // namespace tavorin
