// The program's options: the letters (their option string, what each sets, the usage text)
// and the long options (their table and handlers).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "driver/long_options.h"
#include "kernel/run.h"

namespace tavorin {

// The letters, as get_option reads them.
inline constexpr const char* kOptionString = "VSab:cde:hklrst";

// Writes the usage line and, when full, the letters' list to standard error; one write each.
void print_usage(Host& host, bool full);

// Sets what the letter asks of the run; false for a letter that is not an option.
bool apply_option(Options& options, int letter, const char* argument);

// The long options, one row each.
std::span<const LongOption> long_options();

// Writes what --help writes to standard output and ends the run with status 0.
[[noreturn]] void print_help_text(Run& run);

// True when the typed words hold --no-config among their options: they are walked as the scan
// walks the options (up to "--" or the first operand, stepping over the values of -b, -e and
// of the long options that take one), acting on none.
bool asks_no_config(const std::vector<std::string>& typed);

// What the options given ask that they cannot have together: an empty text, or the refusal.
std::string check_options(const Options& options);

// The lines of text of a file of patterns for --exclude-from, read in text mode: each line
// without its end, empty lines left out. False when the file cannot be opened or read.
bool read_pattern_lines(Host& host, std::string_view path, std::vector<std::string>& lines);

}  // namespace tavorin
