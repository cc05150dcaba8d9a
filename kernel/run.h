// The state that lives for one whole run: the options, the message prefix and the reporting
// flags, with the host they run on. Every module of the core receives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "kernel/filter.h"
#include "kernel/progress.h"
#include "kernel/state.h"

namespace tavorin {

// How the reported pairs are written when no command template is set.
enum class OutputFormat {
  Listing,  // the two-column listing
  Lines,    // --format=lines: the state, a tab, the path below the operands
  Json,     // --format=json: one JSON object a line
  Html,     // --format=html: one page holding the whole comparison
};

// When something that suits a terminal is done.
enum class When {
  Auto,    // when the stream it goes to is a terminal
  Always,  // wherever it goes
  Never,
};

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

  // Long options.
  StateSet only = StateSet::all();  // --only: the states reported
  bool status = false;              // --status: 0 the same, 1 differs, 2 trouble
  bool summary = false;             // --summary: the counts on standard error at the end
  OutputFormat format = OutputFormat::Listing;  // --format
  bool null_ends = false;                       // --null: lines end in NUL
  bool no_dereference = false;                  // --no-dereference: a link is compared as a link
  EntryFilter filter;                           // --exclude, --exclude-from, --include
  When progress = When::Auto;                   // --progress, --no-progress
  When colour = When::Auto;                     // --color
  std::optional<std::string> output;            // --output: the file standard output goes to
  bool manifest = false;                        // --manifest: write the tree's manifest
  std::optional<std::string> against;           // --against: a manifest as dir2
  std::optional<std::string> remote_program;    // --remote-program: what ssh runs there
};

// How many names the walk classified, by state (same pairs counted whether listed or not).
struct Tally {
  std::size_t left = 0, right = 0, differ = 0, same = 0;
};

// The listing's flags: one header per directory pair, a blank line between pairs.
struct ReportState {
  bool first_header = true;
  bool header_pending = true;
  bool terminal = false;  // standard output is a terminal: names are shown terminal-safe
  std::string below;      // the current directory pair's path below the operands ("" at the top)
  std::string page_dir;   // --format=html: the path of the page's last directory row
  Tally tally;
  bool colour = false;  // --color: marks and one-sided names in colour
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
  unsigned threads = 1;        // threads the walk may use, this one included (TAVORIN_THREADS)
  bool troubled = false;       // something could not be read or written: see report_trouble
  std::size_t troubles = 0;    // how often report_trouble was called
  int failure_status = 1;      // the status a fatal end exits with: 2 under --status
  int remote_side = -1;        // the side (0: dir1, 1: dir2) on another machine, whose paths
                               // "$1" or "$2" give as host:path; -1: none
  std::string remote_dir;      // that side's top as host:path
  std::string remote_operand;  // and as its ssh:// operand, by which headers name it
  WalkProgress progress;       // what the walk has done so far, for the progress line
};

// Writes "<prefix>: <text>" and a newline to standard error in one write; when standard error
// is a terminal, with control bytes shown as '?' (terminal_safe).
void print_message(Run& run, std::string_view prefix, std::string_view text);

// Writes out standard output, then "<program_name>: <what>: <reason>" and a newline, and marks
// the run as troubled: an entry, directory or file that could not be read, and the like. Called
// from the reporting thread only, in the walk's order.
void report_trouble(Run& run, std::string_view what, std::string_view reason);

// Writes "<program_name>: <text>" and a newline, then ends the process with
// run.failure_status.
[[noreturn]] void fatal(Run& run, std::string_view text);

// Writes text to standard output (buffered). When standard output cannot be written, the run
// ends with run.failure_status: quietly when the reader of a pipe has gone, else after "write
// error: " and the reason on standard error.
void emit(Run& run, std::string_view text);

// Writes out what standard output holds, ending the run as emit does when that fails.
void flush_emitted(Run& run);

// Writes out what standard output holds (as flush_emitted), then ends the process with status.
[[noreturn]] void end_run(Run& run, int status);

}  // namespace tavorin
