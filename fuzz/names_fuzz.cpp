// Fuzzes the name and path helpers under both rule sets: two names (the second often the first
// with letters of the other case or one byte changed) go through every helper, and a path is
// made absolute against a fake host's current directories.
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "host/testing/fake_host.h"
#include "kernel/names.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::Char;
using tavorin::fuzz::chars;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::rarely;
using tavorin::fuzz::trace;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// True when the character c of s is the single byte b.
bool single_is(std::string_view s, const Char& c, char b) {
  return c.length == 1 && s[c.offset] == b;
}

// A second name for a: a with the case of some letters swapped, a with one byte changed, or a
// name of its own.
std::string second_name(FuzzedDataProvider& fdp, const std::string& a) {
  switch (fdp.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      std::string b = a;
      for (char& c : b)
        if ((is_upper(c) || is_lower(c)) && fdp.ConsumeBool()) c ^= 0x20;
      return b;
    }
    case 1: {
      std::string b = a;
      if (!b.empty())
        b[fdp.ConsumeIntegralInRange<std::size_t>(0, b.size() - 1)] =
            static_cast<char>(fdp.ConsumeIntegral<unsigned char>());
      return b;
    }
    default: return consume_name(fdp, 12);
  }
}

// The folding, comparison and conversion helpers on one name.
void check_one(const Rules& rules, const std::string& a) {
  const auto walk = chars(rules, a);

  // last_component: a character boundary just after the last separator.
  const std::size_t start = last_component(rules, a);
  FUZZ_CHECK(start <= a.size());
  bool boundary = start == 0;
  for (const Char& c : walk) {
    const bool separates =
        c.length == 1 && (is_separator(rules, a[c.offset]) || (rules.drives && a[c.offset] == ':'));
    if (c.offset + c.length == start) {
      boundary = true;
      FUZZ_CHECK(separates);
    }
    if (c.offset >= start) FUZZ_CHECK(!separates);
  }
  FUZZ_CHECK(boundary);

  // last_char: the first byte of the last character.
  FUZZ_CHECK(last_char(rules, a) == (walk.empty() ? 0 : a[walk.back().offset]));
  for (char c : {'/', '\\', ':', 'a', '\0'})
    FUZZ_CHECK(ends_in_separator(rules, c) ==
               (is_separator(rules, c) || (rules.drives && c == ':')));

  // Folding: name_key and to_lowercase agree, keep the length, fold only single-byte letters,
  // and folding again changes nothing.
  const std::string key = name_key(rules, a);
  std::string lower = a;
  FUZZ_CHECK(&to_lowercase(rules, lower) == &lower);
  FUZZ_CHECK(lower == key && key.size() == a.size());
  FUZZ_CHECK(name_key(rules, key) == key);
  if (!rules.fold_case) FUZZ_CHECK(key == a);
  for (const Char& c : walk)
    for (std::size_t i = c.offset; i < c.offset + c.length; ++i) {
      const bool folds = rules.fold_case && c.length == 1 && is_upper(a[i]);
      FUZZ_CHECK(key[i] == (folds ? static_cast<char>(a[i] | 0x20) : a[i]));
    }
  FUZZ_CHECK(compare_names(rules, a, a) == 0 && compare_names(rules, a, key) == 0);

  // Separators: to_slashes leaves no single-byte '\', to_backslashes no '/' at all (a '/' is
  // never part of a pair), and both change nothing else.
  std::string slashed = a;
  FUZZ_CHECK(&to_slashes(rules, slashed) == &slashed && slashed.size() == a.size());
  std::string again = slashed;
  FUZZ_CHECK(to_slashes(rules, again) == slashed);
  for (const Char& c : chars(rules, slashed))
    if (rules.backslash_separates) FUZZ_CHECK(!single_is(slashed, c, '\\'));
  std::string backslashed = a;
  to_backslashes(rules, backslashed);
  FUZZ_CHECK(backslashed.size() == a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    FUZZ_CHECK(slashed[i] == a[i] || (a[i] == '\\' && slashed[i] == '/'));
    if (rules.output_separator == '/')
      FUZZ_CHECK(backslashed[i] == a[i]);
    else
      FUZZ_CHECK(backslashed[i] == (a[i] == '/' ? rules.output_separator : a[i]));
  }
  if (!rules.backslash_separates) FUZZ_CHECK(slashed == a);
}

// compare_names on a pair: symmetric, and 0 exactly when the keys are equal.
void check_pair(const Rules& rules, const std::string& a, const std::string& b) {
  const bool equal = compare_names(rules, a, b) == 0;
  FUZZ_CHECK(equal == (compare_names(rules, b, a) == 0));
  FUZZ_CHECK(equal == (name_key(rules, a) == name_key(rules, b)));
  if (!rules.fold_case) FUZZ_CHECK(equal == (a == b));
}

// The fallback of absolute_path: the path folded, with '/' separators.
std::string fallback(const Rules& rules, std::string path) {
  return to_slashes(rules, to_lowercase(rules, path));
}

// True when the bytes of s from i on begin with a drive designator.
bool has_drive(const Rules& rules, std::string_view s) {
  return rules.drives && s.size() >= 2 && (is_upper(s[0]) || is_lower(s[0])) && s[1] == ':';
}

// The canonical form: the root, then components joined by single '/'s, no trailing '/'.
void check_canonical(const Rules& rules, const std::string& r) {
  std::size_t root = 1;
  if (rules.drives) {
    FUZZ_CHECK(r.size() >= 3 && is_lower(r[0]) && r[1] == ':');
    root = 3;
  }
  FUZZ_CHECK(r.size() >= root && r[root - 1] == '/');
  FUZZ_CHECK(r.find("//") == std::string::npos);
  // A path that ends in two separators keeps one trailing '/' under the DOS rules.
  if (!rules.drives) FUZZ_CHECK(r.size() == root || r.back() != '/');
  if (!rules.drives) {
    const std::string slashed = r + "/";
    FUZZ_CHECK(slashed.find("/./") == std::string::npos &&
               slashed.find("/../") == std::string::npos);
  }
}

// part without the characters that would separate components (and without zero bytes),
// removed until none is left: taking one out can pair the bytes around it anew.
std::string without_separators(const Rules& rules, std::string part) {
  for (bool changed = true; changed;) {
    changed = false;
    std::string kept;
    for (const Char& c : chars(rules, part)) {
      const char b = part[c.offset];
      if (c.length == 1 && (is_separator(rules, b) || b == ':' || b == '\0')) {
        changed = true;
        continue;
      }
      kept.append(part, c.offset, c.length);
    }
    part = std::move(kept);
  }
  return part;
}

// A current directory as the host spells it: the root and up to three components that are
// neither empty nor dot names and hold no separator.
std::string consume_cwd(FuzzedDataProvider& fdp, const Rules& rules, char drive_letter) {
  std::string cwd = rules.drives ? std::string{drive_letter, ':', '\\'} : std::string("/");
  const int parts = fdp.ConsumeIntegralInRange(0, 3);
  for (int k = 0; k < parts; ++k) {
    std::string part = without_separators(rules, consume_name(fdp, 4));
    if (part.empty() || part[0] == '.') part = "W" + part;
    if (k > 0) cwd += rules.drives ? '\\' : '/';
    cwd += part;
  }
  return cwd;
}

void check_absolute(FuzzedDataProvider& fdp, const Rules& rules, const std::string& path) {
  FakeHost host(rules);
  const std::string cwd = consume_cwd(fdp, rules, 'C');
  host.set_current_dir(rules.drives ? 3 : 0, cwd);
  if (rules.drives && fdp.ConsumeBool()) host.set_current_dir(4, consume_cwd(fdp, rules, 'D'));
  const bool cwd_fails = rarely(fdp, 8);
  if (cwd_fails) host.fail(FakeHost::Service::CurrentDirectory, 1, true);

  const std::string r = absolute_path(rules, host, path);
  trace(rules.name, cwd);
  trace("path", path);
  trace("absolute", r);
  const bool relative = !has_drive(rules, path) && (path.empty() || !is_separator(rules, path[0]));
  if (cwd_fails && relative) FUZZ_CHECK(r == fallback(rules, path));
  if (r == fallback(rules, path)) return;
  check_canonical(rules, r);
  // Canonical already: made absolute again it stays as it is (a trailing '/' goes).
  std::string again = absolute_path(rules, host, r);
  if (r.back() == '/' && again.size() + 1 == r.size()) again += '/';
  FUZZ_CHECK(again == r);
  // A relative path means the same as the current directory joined with it, unless the
  // current directory ends in a lone Shift-JIS lead byte that the separator would pair with.
  if (relative && !cwd_fails) {
    const std::string joined = cwd + (rules.drives ? "\\" : "/") + path;
    const bool pairs = rules.charset == Charset::ShiftJis &&
                       is_dbcs_pair(static_cast<unsigned char>(cwd.back()), '\\');
    const std::string rj = absolute_path(rules, host, joined);
    if (!pairs && rj != fallback(rules, joined)) FUZZ_CHECK(rj == r);
  }
  (void)is_directory(rules, host, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string a = consume_name(fdp, 16);
  const std::string b = second_name(fdp, a);
  trace("a", a);
  trace("b", b);
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    check_one(*rules, a);
    check_one(*rules, b);
    check_pair(*rules, a, b);
  }
  const std::string path = fdp.ConsumeBool() ? a : b;
  std::vector<std::uint8_t> rest = fdp.ConsumeRemainingBytes<std::uint8_t>();
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    FuzzedDataProvider cwd_data(rest.data(), rest.size());
    check_absolute(cwd_data, *rules, path);
  }
  return 0;
}
