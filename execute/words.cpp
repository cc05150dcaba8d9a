#include "execute/words.h"

#include "execute/reader.h"

namespace tavorin {

std::vector<std::string> split_shell_words(std::string_view args) {
  const std::vector<ReadByte> bytes = read_shell_words(kPosixRules, args);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has begun, even an empty one made by quotes
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ReadByte& b = bytes[i];
    if (b.separator) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (b.kept) word += args[i];
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace tavorin
