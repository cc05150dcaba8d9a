#include "argexpand/xargs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "argexpand/expand.h"
#include "argexpand/memory.h"
#include "argexpand/split.h"
#include "argexpand/text_reader.h"

namespace tavorin {
namespace {

constexpr std::size_t kTextBlock = 256;  // the argument text's first block

// Reads the configuration file name into text at offset at, as one NUL-terminated string,
// every line feed turned into a space so that the lines run together; returns the length of the
// whole text, or nullopt (text unchanged past at) when the file cannot be opened. A read error
// keeps the lines read before it.
std::optional<std::size_t> read_configuration(Host& host, const std::string& name, Block& text,
                                              std::size_t at) {
  if (at + 2 > text.size()) text.resize(at + kTextBlock);
  text.data()[at] = '\0';
  if (name.empty()) return std::nullopt;
  int handle = host.open_file(name, kOpenRead);
  if (handle < 0) return std::nullopt;
  TextReader reader(host, handle);
  std::size_t length = at;
  for (;;) {
    if (reader.read_line(text.data() + length, text.size() - length) <= 0) {
      text.data()[length] = '\0';
      break;
    }
    // Measured again as a string: a NUL byte read from the file ends the text there, and the
    // next line is read over the rest.
    length = at + std::strlen(text.data() + at);
    if (length > at && text.data()[length - 1] == '\n') text.data()[length - 1] = ' ';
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

// The origin of the source in which offset lies.
const std::string& origin_at(const std::vector<TextSource>& sources, std::size_t offset) {
  for (const TextSource& source : sources)
    if (offset < source.end) return source.origin;
  return sources.back().origin;
}

void build_vector(Host& host, bool read_configuration_files, Arguments& args) {
  std::vector<std::string> start = host.arguments();
  std::string program = start.empty() ? std::string() : std::move(start[0]);

  // The text: the file beside the program (empty when there is none), a blank and the user's
  // file where there is one, a blank and the command tail.
  Block text(host, kTextBlock);
  std::vector<TextSource> sources;
  std::size_t length = 0;
  if (read_configuration_files) {
    const std::vector<std::string> files = configuration_files(host, program);
    const std::string beside = config_file_name(host.rules(), program);
    for (const std::string& file : files) {
      const bool first = file == beside;
      const std::size_t at = first ? 0 : length + 1;
      const std::optional<std::size_t> read = read_configuration(host, file, text, at);
      if (!read) continue;
      if (!first) text.data()[length] = ' ';
      length = *read;
      sources.push_back({length, file});
    }
  }
  const std::string tail = host.command_tail();
  const std::size_t total = length + 1 + tail.size();
  if (text.size() < total + 1) text.resize(total + 1);
  text.data()[length] = ' ';
  std::memcpy(text.data() + length + 1, tail.data(), tail.size());
  text.data()[total] = '\0';
  sources.push_back({std::string_view::npos, std::string()});

  // The splitter ends the text at a CR: refuse one rather than drop what follows it.
  const std::string_view all(text.data(), total);
  const std::size_t cr = all.find('\r');
  if (cr != std::string_view::npos) {
    const std::string& origin = origin_at(sources, cr);
    const std::string source = origin.empty() ? "the command line" : origin + ":";
    xargs_fatal(host, source + " holds a carriage return, which would end the arguments there\n");
  }
  split_arguments(host, all, std::move(program), args, sources);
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

std::vector<std::string> configuration_files(Host& host, std::string_view program_path) {
  std::vector<std::string> files;
  std::string beside = config_file_name(host.rules(), program_path);
  std::string user = host.user_config_file();
  if (!beside.empty()) files.push_back(std::move(beside));
  if (!user.empty() && (files.empty() || files.front() != user)) files.push_back(std::move(user));
  return files;
}

std::vector<std::string> typed_words(Host& host) {
  std::vector<std::string> typed;
  for (Word& word : split_words(host.rules(), host.command_tail()))
    typed.push_back(std::move(word.literal));
  return typed;
}

void split_arguments(Host& host, std::string_view text, std::string program, Arguments& args,
                     const std::vector<TextSource>& sources) {
  const Rules& rules = host.rules();
  std::optional<std::string> setting = host.get_env("XARGS");
  const bool sort = !(setting && sorting_off(*setting));
  std::vector<Word> words = split_words(rules, text);
  std::vector<std::string>& argv = args.words;
  argv.clear();
  args.origins.clear();
  argv.push_back(std::move(lower_name(rules, program)));
  args.origins.emplace_back();
  for (Word& word : words) {
    const std::size_t before = argv.size();
    if (word.wildcard) expand_wildcard(host, word.pattern, argv);
    if (argv.size() == before)
      argv.push_back(std::move(word.literal));
    else if (sort)
      std::sort(argv.begin() + static_cast<std::ptrdiff_t>(before), argv.end(), word_less);
    // Every name a word expanded to comes from where the word did.
    args.origins.resize(argv.size(), origin_at(sources, word.offset));
  }
}

void split_arguments(Host& host, std::string_view text, std::string program,
                     std::vector<std::string>& argv) {
  Arguments args;
  split_arguments(host, text, std::move(program), args, {{std::string_view::npos, {}}});
  argv = std::move(args.words);
}

void xargs(Host& host, Arguments& args, bool read_configuration) {
  try {
    build_vector(host, read_configuration, args);
  } catch (const std::bad_alloc&) {
    xargs_fatal(host, kXargsNoMemory);
  }
}

void xargs(Host& host, std::vector<std::string>& argv) {
  Arguments args;
  xargs(host, args);
  argv = std::move(args.words);
}

}  // namespace tavorin
