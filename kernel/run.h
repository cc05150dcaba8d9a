// The state that lives for one whole run: the options, the message prefix and the reporting
// flags, with the host they run on. Every module of the core receives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace tavorin {

// The settings the driver fills from the options before the comparison starts.
struct Options {
  bool absolute_paths = false;                  // -a
  bool compare_content = false;                 // -c
  bool recursive = false;                       // -r
  bool same_only = false;                       // -S
  bool print_same = false;                      // -s
  bool check_time = true;                       // -t clears
  bool execute_command = false;                 // -e sets, -b and -l clear
  std::optional<std::string> command_template;  // -b, -e; -l clears
  bool dot_is_dir1 = false;                     // -k
  bool skip_dir_commands = true;                // -d clears
};

// The listing's flags: one header per directory pair, a blank line between pairs.
struct ReportState {
  bool first_header = true;
  bool header_pending = true;
  bool terminal = false;  // standard output is a terminal: names are shown terminal-safe
};

struct Run {
  explicit Run(Host& h) : Run(h, h) {}
  // walk: the services the walk's threads call, host itself but in tests that put a stand-in
  // before them.
  Run(Host& h, WalkHost& w) : host(h), walk(w), rules(h.rules()) {}
  Host& host;
  WalkHost& walk;
  const Rules& rules;
  Options options;
  std::string program_name = "tavorin";
  ReportState report;
  unsigned threads = 1;   // threads the walk may use, this one included (TAVORIN_THREADS)
  bool troubled = false;  // something could not be read or written: see report_trouble
};

// Writes "<prefix>: <text>" and a newline to standard error in one write.
void print_message(Run& run, std::string_view prefix, std::string_view text);

// Writes "<program_name>: <what>: <reason>" and a newline, and marks the run as troubled: an
// entry, directory or file that could not be read, and the like. Called from the reporting
// thread only, in the walk's order.
void report_trouble(Run& run, std::string_view what, std::string_view reason);

// Writes "<program_name>: <text>" and a newline, then ends the process with status 1.
[[noreturn]] void fatal(Run& run, std::string_view text);

// Writes text to standard output (buffered). When standard output cannot be written, the run
// ends with status 1: quietly when the reader of a pipe has gone, else after "write error: "
// and the reason on standard error.
void emit(Run& run, std::string_view text);

// Writes out what standard output holds, ending the run as emit does when that fails.
void flush_emitted(Run& run);

// Writes out what standard output holds (as flush_emitted), then ends the process with status.
[[noreturn]] void end_run(Run& run, int status);

}  // namespace tavorin
