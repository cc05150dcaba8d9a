// The option scanner: hands out single-letter options one at a time, in the classic grouped
// form, without reordering the argument vector.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace tavorin {

struct OptionScanner {
  int option_index = 1;                   // element being scanned; after -1, the first operand
  int option_offset = 1;                  // position of the next letter inside that element
  const char* option_argument = nullptr;  // argument of the option last returned, or null
  bool option_errors = true;              // diagnostics are written
  int option_letter = 0;                  // character last examined, as a signed byte value
};

// The next option letter; '?' after a bad option (and its diagnostic on handle 2, prefixed
// with argv[0]); -1 when the options have ended. option_argument points into argv's storage.
int get_option(OptionScanner& scanner, Host& host, const std::vector<std::string>& argv,
               const char* option_string);

}  // namespace tavorin
