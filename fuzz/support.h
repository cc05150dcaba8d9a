// What the fuzz targets share: a check that stops the run with the broken property (so that
// libFuzzer keeps the input), names drawn from an alphabet of awkward pieces, and a character
// walk under a rule set to check results against.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

// Stops the process with a message naming the property when cond is false.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace tavorin::fuzz {

// With FUZZ_TRACE set in the environment, writes label and text (bytes outside printable
// ASCII as \xNN) to standard error, so that a saved input can be read back when it is rerun.
inline void trace(const char* label, std::string_view text) {
  static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "%s: \"", label);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
}

// Pieces names are made of: letters of both cases, dots, separators and drive colons,
// Shift-JIS pairs (one with '\' as its second byte) and lone lead bytes, UTF-8 sequences
// (wide, combining, four-byte) and broken ones, control bytes, wildcards and blanks.
inline constexpr std::string_view kPieces[] = {
    "a",
    "B",
    "z",
    "Q",
    "x.c",
    "SUB",
    ".",
    "..",
    "/",
    "\\",
    ":",
    "-",
    " ",
    "*",
    "?",
    "~",
    "$",
    "\x81",
    "\x5c",
    "\x81\x5c",
    "\x82\xa0",
    "\xe0\x40",
    "\xfc\xfc",
    "\x9f\x7e",
    "\x83\x41",
    "\xc3\xa9",
    "\xc3\x89",
    "\xe6\x97\xa5",
    "\xef\xbc\xa1",
    "\xf0\x9f\x98\x80",
    "\xcc\x81",
    "\xe3\x80",
    "\xed\xa0\x80",
    "\xc0\xaf",
    "\xf4\x90\x80\x80",
    "\x80",
    "\xff",
    "\x7f",
    "\x1b",
    "\x1b[2J",
    "\x0a",
    "\x09",
    "\xc2\x9b",
    std::string_view("\0", 1),
};

// True one time in n, and false once the input is used up (when every value comes out as
// the low end of its range), so that a short input makes a plain case.
inline bool rarely(FuzzedDataProvider& fdp, int n) { return fdp.ConsumeIntegralInRange(1, n) == n; }

// One character of a walk: its offset and length in bytes.
struct Char {
  std::size_t offset, length;
};

// The characters of s under rules, checking that char_length stays inside s.
inline std::vector<Char> chars(const Rules& rules, std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = char_length(rules, s.substr(i));
    FUZZ_CHECK(n >= 1 && n <= 4 && n <= s.size() - i);
    out.push_back({i, n});
    i += n;
  }
  return out;
}

// name made fit to be one entry's name under both rule sets: no zero byte, no '/', ':' or '\'
// of its own (a '\' stays only as the second byte of a Shift-JIS pair), no Shift-JIS lead byte
// standing alone at its end, which a '\' after it would pair with, and no leading 0x05, the
// DOS find services' spelling of a leading 0xE5. Characters are taken out until none is left,
// since taking one out can pair the bytes around it anew.
inline std::string tree_name(std::string name) {
  for (bool changed = true; changed;) {
    changed = false;
    std::string kept;
    for (const Char& c : chars(kDosRules, name)) {
      const char b = name[c.offset];
      if (c.length == 1 && (b == '/' || b == '\\' || b == ':' || b == '\0')) {
        changed = true;
        continue;
      }
      kept.append(name, c.offset, c.length);
    }
    name = std::move(kept);
  }
  const auto walk = chars(kDosRules, name);
  if (!walk.empty() && walk.back().length == 1 &&
      is_dbcs_pair(static_cast<unsigned char>(name.back()), '\\'))
    name += '0';  // not a second byte: the lead byte stays alone
  if (!name.empty() && name[0] == '\x05') name[0] = '5';
  return name;
}

// A string of up to most pieces of the alphabet or single raw bytes; with tree_names, made fit
// to be an entry's name.
inline std::string consume_name(FuzzedDataProvider& fdp, std::size_t most,
                                bool tree_names = false) {
  const std::size_t count = fdp.ConsumeIntegralInRange<std::size_t>(0, most);
  std::string name;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces));
    if (pick < std::size(kPieces))
      name += kPieces[pick];
    else
      name += static_cast<char>(fdp.ConsumeIntegral<unsigned char>());
  }
  return tree_names ? tree_name(std::move(name)) : name;
}

// The backslashes that end word: they go after the closing quote, where no quote follows them.
inline std::size_t trailing_backslashes(std::string_view word) {
  std::size_t n = 0;
  while (n < word.size() && word[word.size() - 1 - n] == '\\') ++n;
  return n;
}

// word in double quotes for the argument splitter, with '"', '\'' and '{' escaped and its
// trailing backslashes after the closing quote (a backslash before a quote would escape it):
// the splitter gives it back as it is.
inline std::string quoted(std::string_view word) {
  const std::size_t tail = trailing_backslashes(word);
  std::string q = "\"";
  for (char c : word.substr(0, word.size() - tail)) {
    if (c == '"' || c == '\'' || c == '{') q += '\\';
    q += c;
  }
  return q + '"' + std::string(tail, '\\');
}

// True when quoting cannot carry word under rules: a Shift-JIS lead byte (as the splitter
// pairs them) takes the byte after it whatever it is, so it must not meet an escape or the
// closing quote.
inline bool unquotable(const Rules& rules, std::string_view word) {
  if (rules.charset != Charset::ShiftJis) return false;
  const std::string_view body = word.substr(0, word.size() - trailing_backslashes(word));
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!is_dbcs_lead(static_cast<unsigned char>(body[i]), 'A')) continue;
    if (i + 1 == body.size()) return true;
    const char next = body[i + 1];
    if (next == '"' || next == '\'' || next == '{') return true;
    ++i;
  }
  return false;
}

}  // namespace tavorin::fuzz
