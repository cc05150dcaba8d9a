#include "execute/words.h"

namespace tavorin {

namespace {

bool separates(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// True for the bytes a backslash makes literal inside double quotes.
bool escapable_in_double_quotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

}  // namespace

std::vector<std::string> split_shell_words(std::string_view args) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun, even an empty one made by quotes
  std::size_t i = 0;
  while (i < args.size()) {
    const char c = args[i++];
    if (separates(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i < args.size())
        word += args[i++];
      else
        word += c;  // a backslash at the very end stands for itself
    } else if (c == '\'') {
      while (i < args.size() && args[i] != '\'') word += args[i++];
      ++i;
    } else if (c == '"') {
      while (i < args.size() && args[i] != '"') {
        if (args[i] == '\\' && i + 1 < args.size() && escapable_in_double_quotes(args[i + 1])) ++i;
        word += args[i++];
      }
      ++i;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace tavorin
