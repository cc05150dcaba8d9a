// Fuzzes the argument module under both rule sets: the splitter on any text (quotes, escapes,
// blanks, group marks, Shift-JIS lead bytes, CR and NUL), the splitter on words quoted so that
// they must come back byte for byte, and split_arguments with wildcard expansion over a small
// tree on the fake host, whose hidden entries and directories must never be named where they
// do not belong.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "argexpand/expand.h"
#include "argexpand/match.h"
#include "argexpand/split.h"
#include "argexpand/xargs.h"
#include "fuzz/support.h"
#include "host/testing/fake_host.h"
#include "kernel/names.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::quoted;
using tavorin::fuzz::rarely;
using tavorin::fuzz::trace;
using tavorin::fuzz::unquotable;

// Names in the tree: directories begin so, hidden and system entries so; no other name and no
// typed part of a pattern holds '%'.
constexpr std::string_view kDirMark = "%d", kHiddenMark = "%h";

bool separates(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Text for the splitter: its own syntax and the pieces of names.
std::string consume_text(FuzzedDataProvider& fdp, std::size_t most) {
  static constexpr std::string_view kParts[] = {
      " ",    "\t",     "\n",    "\"", "'", "\\", "\\\"", "\\'", "\\{",
      "{",    "}",      ",",     "*",  "?", "[",  "]",    "\r",  std::string_view("\0", 1),
      "\x81", "\x81\"", "\xe0 ", "a",  "B"};
  std::string t;
  for (std::size_t k = fdp.ConsumeIntegralInRange<std::size_t>(0, most); k > 0; --k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    t += pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
  }
  return t;
}

// The splitter on any text: it stops at a CR or NUL, its two words agree but for group marks,
// only an unquoted wildcard character makes a wildcard word, and, without quotes and escapes
// (and pairs), the words are the text less its blanks.
void check_split(const Rules& rules, const std::string& text) {
  const std::vector<Word> words = split_words(rules, text);
  const std::size_t cut = text.find_first_of(std::string_view("\r\0", 2));
  if (cut != std::string::npos) {
    const std::vector<Word> before = split_words(rules, text.substr(0, cut));
    FUZZ_CHECK(before.size() == words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
      FUZZ_CHECK(before[i].literal == words[i].literal && before[i].pattern == words[i].pattern &&
                 before[i].wildcard == words[i].wildcard);
  }
  const std::string_view read = std::string_view(text).substr(0, cut);
  for (const Word& w : words) {
    FUZZ_CHECK(w.literal.size() == w.pattern.size());
    for (std::size_t i = 0; i < w.literal.size(); ++i)
      FUZZ_CHECK(w.pattern[i] == w.literal[i] ||
                 (w.literal[i] == '{' && w.pattern[i] == kGroupMark));
    if (read.find_first_of("*?[{") == std::string_view::npos) FUZZ_CHECK(!w.wildcard);
  }
  bool lead = false;
  for (char c : read) lead = lead || is_dbcs_lead(static_cast<unsigned char>(c), 'A');
  if (read.find_first_of("\"'\\") == std::string_view::npos &&
      (rules.charset != Charset::ShiftJis || !lead)) {
    std::string joined, expected;
    for (const Word& w : words) {
      FUZZ_CHECK(!w.literal.empty());
      for (char c : w.literal) FUZZ_CHECK(!separates(c));
      joined += w.literal;
    }
    for (char c : read)
      if (!separates(c)) expected += c;
    FUZZ_CHECK(joined == expected);
  }
}

// Words quoted one by one and joined by blanks split back into the same words, none of them a
// wildcard word.
void check_round_trip(const Rules& rules, const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (unquotable(rules, w)) return;
    text += (text.empty() ? "" : " ") + quoted(w);
  }
  const std::vector<Word> split = split_words(rules, text);
  FUZZ_CHECK(split.size() == words.size());
  for (std::size_t i = 0; i < words.size(); ++i)
    FUZZ_CHECK(split[i].literal == words[i] && split[i].pattern == words[i] && !split[i].wildcard);
}

// --- split_arguments over a tree -------------------------------------------------------------

struct Node {
  int parent;  // -1: the current directory
  std::string name;
  bool dir;
};

std::string node_path(const std::vector<Node>& nodes, int i, char sep) {
  return nodes[i].parent < 0 ? nodes[i].name
                             : node_path(nodes, nodes[i].parent, sep) + sep + nodes[i].name;
}

// A pattern word typed as it is: a directory of the tree or typed pieces, then wildcard parts;
// "%d" and "%h" only before a wildcard.
std::string consume_pattern_word(FuzzedDataProvider& fdp, const std::vector<Node>& nodes,
                                 char sep) {
  static constexpr std::string_view kParts[] = {"*", "?",  "*.*", ".", "[a-c]", "[^b]", "[",
                                                "]", "{",  "a,b", ",", "}",     "%d*",  "%h*",
                                                "/", "\\", "a",   "B", ".."};
  std::string w;
  if (!nodes.empty() && fdp.ConsumeBool()) {
    // Start in a directory of the tree, typed as it is, unless it is hidden or under one:
    // a hidden name in a result must come from a search.
    const int i = fdp.ConsumeIntegralInRange<int>(0, static_cast<int>(nodes.size()) - 1);
    const std::string path = node_path(nodes, i, sep);
    if (nodes[i].dir && path.find(kHiddenMark) == std::string::npos) w = path + sep;
  }
  for (std::size_t k = fdp.ConsumeIntegralInRange<std::size_t>(1, 5); k > 0; --k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    std::string part = pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
    if (pick >= std::size(kParts)) std::erase(part, '%');
    w += part;
  }
  // The word must reach the splitter as one unquoted word.
  std::erase_if(
      w, [](char c) { return separates(c) || c == '"' || c == '\'' || c == '\r' || c == '\0'; });
  return w;
}

// The current directory holds the tree; the fake host also stands for the search.
void check_arguments(FuzzedDataProvider& fdp, const Rules& rules) {
  FakeHost host(rules);
  const char sep = rules.drives ? '\\' : '/';
  const std::string cwd = rules.drives ? "C:\\WORK" : "/work";
  host.set_current_dir(rules.drives ? 3 : 0, cwd);
  std::vector<Node> nodes;
  std::set<std::pair<int, std::string>> taken;
  for (int k = fdp.ConsumeIntegralInRange(0, 12); k > 0; --k) {
    Node n;
    n.parent = fdp.ConsumeIntegralInRange<int>(-1, static_cast<int>(nodes.size()) - 1);
    if (n.parent >= 0 && !nodes[n.parent].dir) n.parent = -1;
    n.dir = rarely(fdp, 3);
    const bool hidden = rarely(fdp, 6);
    n.name = consume_name(fdp, 3, /*tree_names=*/true);
    std::erase(n.name, '%');
    n.name = tavorin::fuzz::tree_name(n.name);
    if (n.dir) n.name = std::string(kDirMark) + n.name;
    if (hidden) n.name = std::string(kHiddenMark) + n.name;
    if (n.name.empty() || n.name == "." || n.name == "..") continue;
    if (!taken.insert({n.parent, name_key(kDosRules, n.name)}).second) continue;
    nodes.push_back(n);
    const std::string path = cwd + sep + node_path(nodes, static_cast<int>(nodes.size()) - 1, sep);
    const std::uint8_t attributes = hidden ? (fdp.ConsumeBool() ? kAttrHidden : kAttrSystem) : 0;
    if (n.dir)
      host.add_dir(path, attributes | kAttrDirectory);
    else
      host.add_file(path, "", attributes);
  }
  const bool sorted = !rarely(fdp, 4);
  if (!sorted) host.env["XARGS"] = "x NO_SORT";

  // The text: quoted words, plain words and pattern words.
  std::string text;
  for (int k = fdp.ConsumeIntegralInRange(0, 5); k > 0; --k) {
    std::string word;
    switch (fdp.ConsumeIntegralInRange(0, 2)) {
      case 0: {
        word = consume_name(fdp, 3);
        std::erase_if(word, [](char c) { return c == '\r' || c == '\0'; });
        if (unquotable(rules, word)) word = "w";
        word = quoted(word);
        break;
      }
      case 1: word = "plain"; break;
      default: word = consume_pattern_word(fdp, nodes, sep); break;
    }
    text += (text.empty() ? "" : " ") + word;
  }
  trace(rules.name, text);
  std::string program = rules.drives ? "C:\\BIN\\TAVORIN.EXE" : "/usr/bin/tavorin";
  std::vector<std::string> argv;
  split_arguments(host, text, program, argv);
  FUZZ_CHECK(host.live_blocks() == 0 && host.open_handles() == 0 && host.open_directories() == 0);

  // The vector: element 0, then each word's literal or the names its pattern expanded to.
  FUZZ_CHECK(!argv.empty() && argv[0] == lower_name(rules, program));
  std::size_t at = 1;
  for (const Word& w : split_words(rules, text)) {
    std::vector<std::string> names;
    if (w.wildcard) expand_wildcard(host, w.pattern, names);
    if (names.empty()) {
      FUZZ_CHECK(at < argv.size() && argv[at] == w.literal);
      ++at;
      continue;
    }
    // One expansion: names that exist, each once, never a hidden or system entry, never a
    // directory where the pattern ends, sorted unless XARGS says otherwise.
    std::set<std::string> distinct(names.begin(), names.end());
    FUZZ_CHECK(distinct.size() == names.size());
    for (const std::string& name : names) {
      trace("expanded", name);
      // (The fake host, like DOS, answers no for any name that holds a wildcard.)
      if (name.find_first_of("*?") == std::string::npos) FUZZ_CHECK(host.exists(name));
      std::size_t start = 0;
      for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_separator(rules, name[i])) continue;
        const std::string_view component = std::string_view(name).substr(start, i - start);
        FUZZ_CHECK(!component.starts_with(kHiddenMark));
        if (i == name.size()) FUZZ_CHECK(!component.starts_with(kDirMark));
        start = i + 1;
      }
    }
    if (sorted)
      std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
              return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
      });
    FUZZ_CHECK(argv.size() >= at + names.size());
    FUZZ_CHECK(
        std::equal(names.begin(), names.end(), argv.begin() + static_cast<std::ptrdiff_t>(at)));
    at += names.size();
  }
  FUZZ_CHECK(at == argv.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string text = consume_text(fdp, 24);
  std::vector<std::string> words;
  for (int k = fdp.ConsumeIntegralInRange(0, 4); k > 0; --k) {
    std::string w = consume_name(fdp, 4);
    std::erase_if(w, [](char c) { return c == '\r' || c == '\0'; });
    words.push_back(w);
  }
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    check_split(*rules, text);
    check_round_trip(*rules, words);
  }
  FUZZ_CHECK(sorting_off(text) == (text.find("NO_SORT") != std::string::npos));
  std::vector<std::uint8_t> rest = fdp.ConsumeRemainingBytes<std::uint8_t>();
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    FuzzedDataProvider tree(rest.data(), rest.size());
    check_arguments(tree, *rules);
  }
  return 0;
}
