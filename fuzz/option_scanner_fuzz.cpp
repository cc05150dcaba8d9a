// Fuzzes the option scanner. The input is an argument vector, its elements separated by zero
// bytes (element 0 first, as a real vector never holds a zero byte inside an element). Each
// vector is scanned with the program's own option string and with one made of element 0's
// bytes (so that "::" and odd letters are reached too), with diagnostics on and off.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/option_scanner.h"
#include "fuzz/support.h"
#include "host/testing/fake_host.h"

namespace {

using namespace tavorin;

constexpr const char* kOptionString = "VSab:cde:hklrst";

// True when p points into one of argv's elements, its terminating zero included.
bool points_into(const std::vector<std::string>& argv, const char* p) {
  for (const std::string& a : argv)
    if (p >= a.c_str() && p <= a.c_str() + a.size()) return true;
  return false;
}

// Scans argv to its end with options, checking every answer.
void scan(const std::vector<std::string>& argv, const char* options, bool errors) {
  FakeHost host(kPosixRules);
  OptionScanner s;
  s.option_errors = errors;
  // Every answer but the last consumes a letter or an element, so this bounds the calls.
  std::size_t bound = argv.size() + 1, calls = 0;
  for (const std::string& a : argv) bound += a.size();
  const int count = static_cast<int>(argv.size());
  for (;;) {
    FUZZ_CHECK(++calls <= bound);
    const int index = s.option_index, offset = s.option_offset;
    const std::size_t writes = host.err_writes.size();
    s.option_argument = nullptr;
    const int c = get_option(s, host, argv, options);
    FUZZ_CHECK(s.option_index >= 1 && s.option_index <= count);
    FUZZ_CHECK(s.option_offset >= 1);
    if (s.option_offset > 1) {
      // Inside an element: it is the same one, and a letter is left in it.
      FUZZ_CHECK(s.option_index == index);
      FUZZ_CHECK(static_cast<std::size_t>(s.option_offset) < argv[index].size());
    }
    if (c == -1) {
      FUZZ_CHECK(offset == 1 && host.err_writes.size() == writes);
      if (s.option_index == index + 1) {
        FUZZ_CHECK(argv[index] == "--");
      } else {
        FUZZ_CHECK(s.option_index == index);
        FUZZ_CHECK(index == count || argv[index].empty() || argv[index][0] != '-' ||
                   argv[index] == "-");
      }
      return;
    }
    // Progress: the scan position only moves forward.
    FUZZ_CHECK(s.option_index > index || s.option_offset > offset);
    const char examined = argv[index][offset];
    FUZZ_CHECK(s.option_letter == static_cast<signed char>(examined));
    if (c == '?') {
      FUZZ_CHECK(host.err_writes.size() == writes + (errors ? 3 : 0));
      if (errors) {
        FUZZ_CHECK(host.err_writes[writes] == argv[0]);
        const std::string& text = host.err_writes[writes + 1];
        FUZZ_CHECK(text == ": illegal option -- " || text == ": option requires an argument -- ");
        FUZZ_CHECK(host.err_writes[writes + 2] == std::string({examined, '\n'}));
      }
      continue;
    }
    FUZZ_CHECK(host.err_writes.size() == writes);
    FUZZ_CHECK(c == examined && c != ':' && c != '\0');
    const char* entry = std::strchr(options, c);
    FUZZ_CHECK(entry != nullptr);
    if (entry[1] != ':') {
      FUZZ_CHECK(s.option_argument == nullptr);
    } else if (entry[2] == ':') {
      // An optional argument comes only from the rest of the same element.
      FUZZ_CHECK(s.option_index == index + 1);
      if (s.option_argument)
        FUZZ_CHECK(s.option_argument == argv[index].c_str() + offset + 1 &&
                   *s.option_argument != '\0');
    } else {
      FUZZ_CHECK(s.option_argument != nullptr && points_into(argv, s.option_argument));
      FUZZ_CHECK(s.option_argument == argv[index].c_str() + offset + 1 ||
                 (index + 1 < count && s.option_argument == argv[index + 1].c_str()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      argv.emplace_back();
    else
      argv.back() += static_cast<char>(data[i]);
  }
  // The second option string: element 0's printable ASCII bytes but '?', which the scanner
  // answers for errors (a letter from 0x80 up would come back negative, as -1 for 0xFF).
  std::string own;
  for (char c : argv[0])
    if (c > ' ' && c < 0x7F && c != '?') own += c;
  for (bool errors : {true, false}) {
    scan(argv, kOptionString, errors);
    scan(argv, own.c_str(), errors);
  }
  return 0;
}
