#include "argexpand/xargs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "argexpand/expand.h"
#include "argexpand/memory.h"
#include "argexpand/split.h"
#include "argexpand/text_reader.h"

namespace tavorin {
namespace {

constexpr std::size_t kTextBlock = 256;  // the argument text's first block

// Reads the configuration file into text as one NUL-terminated string, every line feed turned
// into a space so that the lines run together; returns its length. A file that cannot be
// opened gives the empty text; a read error keeps the lines read before it.
std::size_t read_configuration(Host& host, const std::string& name, Block& text) {
  text.data()[0] = '\0';
  if (name.empty()) return 0;
  int handle = host.open_file(name, kOpenRead);
  if (handle < 0) return 0;
  TextReader reader(host, handle);
  std::size_t length = 0;
  for (;;) {
    if (reader.read_line(text.data() + length, text.size() - length) <= 0) {
      text.data()[length] = '\0';
      break;
    }
    // Measured again as a string: a NUL byte read from the file ends the text there, and the
    // next line is read over the rest.
    length = std::strlen(text.data());
    if (length > 0 && text.data()[length - 1] == '\n') text.data()[length - 1] = ' ';
    if (length + 1 >= text.size()) text.resize(text.size() * 2);
  }
  host.close_file(handle);
  return length;
}

// Sort order of the names of one expansion: byte by byte as unsigned values, a string that
// ends first sorting first.
bool word_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

void build_vector(Host& host, std::vector<std::string>& argv) {
  const Rules& rules = host.rules();
  std::vector<std::string> start = host.arguments();
  std::string program = start.empty() ? std::string() : std::move(start[0]);
  const std::string config = config_file_name(rules, program);

  Block text(host, kTextBlock);
  const std::size_t config_length = read_configuration(host, config, text);
  const std::string tail = host.command_tail();
  const std::size_t length = config_length + 1 + tail.size();
  if (text.size() < length + 1) text.resize(length + 1);
  text.data()[config_length] = ' ';
  std::memcpy(text.data() + config_length + 1, tail.data(), tail.size());
  text.data()[length] = '\0';

  // The splitter ends the text at a CR: refuse one rather than drop what follows it.
  const std::string_view all(text.data(), length);
  const std::size_t cr = all.find('\r');
  if (cr != std::string_view::npos) {
    const std::string source = cr < config_length ? config + ":" : "the command line";
    xargs_fatal(host, source + " holds a carriage return, which would end the arguments there\n");
  }
  split_arguments(host, all, std::move(program), argv);
}

}  // namespace

std::string config_file_name(const Rules& rules, std::string_view program_path) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t dot = kNone, component = 0;
  for (std::size_t i = 0; i < program_path.size();) {
    std::size_t n = char_length(rules, program_path.substr(i));
    if (n == 1 && program_path[i] == '.') {
      dot = i;
    } else if (n == 1 && is_separator(rules, program_path[i])) {
      dot = kNone;
      component = i + 1;
    }
    i += n;
  }
  if (component == program_path.size()) return {};
  return std::string(program_path.substr(0, dot == kNone ? program_path.size() : dot)) + ".cfg";
}

void split_arguments(Host& host, std::string_view text, std::string program,
                     std::vector<std::string>& argv) {
  const Rules& rules = host.rules();
  std::optional<std::string> setting = host.get_env("XARGS");
  const bool sort = !(setting && sorting_off(*setting));
  std::vector<Word> words = split_words(rules, text);
  argv.clear();
  argv.push_back(std::move(lower_name(rules, program)));
  for (Word& word : words) {
    const std::size_t before = argv.size();
    if (word.wildcard) expand_wildcard(host, word.pattern, argv);
    if (argv.size() == before)
      argv.push_back(std::move(word.literal));
    else if (sort)
      std::sort(argv.begin() + static_cast<std::ptrdiff_t>(before), argv.end(), word_less);
  }
}

void xargs(Host& host, std::vector<std::string>& argv) {
  try {
    build_vector(host, argv);
  } catch (const std::bad_alloc&) {
    xargs_fatal(host, kXargsNoMemory);
  }
}

}  // namespace tavorin
