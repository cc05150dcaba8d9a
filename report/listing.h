// The result listing: one header per directory pair, then one two-column line per reported
// pair, dir1's entry, the mark, dir2's entry, in colour where the run asks for it. Every output
// format of the listing lives here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "compare/entries.h"
#include "compare/pair.h"
#include "kernel/run.h"
#include "kernel/state.h"
#include "report/command.h"

namespace tavorin {

// Reports one pair (either entry may be null, never both): drops it under same_only unless the
// mark is '=', and when --only leaves out its state; hands it to command substitution in
// command mode (reading the template for this pair alone); else writes it in the run's format: the
// listing line (after the pair's header when one is pending), a line of --format=lines or
// --format=json, whose path is run.report.below and the name, or the page's row (after the row of
// its directory pair when that is pending).
void report_pair(Run& run, const std::string& dir1, const std::string& dir2, const DirEntry* entry1,
                 const DirEntry* entry2, char mark);

// What the report writes before the walk, where its format has a beginning: the page of
// --format=html up to its first row, naming the two directories, the options as given (words)
// and the program's version line.
void start_report(Run& run, std::string_view dir1, std::string_view dir2,
                  std::span<const std::string> words, std::string_view version);

// What the report writes after the walk, where its format has an end: the rest of the page,
// with the counts of the run.
void finish_report(Run& run);

// The walk's sink for a run: each directory pair entered makes its header due and sets the
// path below the operands; each pair is counted in run.report.tally and goes to report_pair
// (in command mode with the template read once, when the reporter is made).
class PairReporter final : public PairSink {
 public:
  explicit PairReporter(Run& run) : run_(run) {
    if (run.options.command_template) commands_.emplace(run.rules, *run.options.command_template);
  }
  void directory_pair(const std::string& dir1, const std::string& dir2) override;
  void entry_pair(const std::string& dir1, const std::string& dir2, const DirEntry* entry1,
                  const DirEntry* entry2, char mark) override;
  void unlisted_same(const std::string& dir1, const std::string& dir2, const DirEntry* entry1,
                     const DirEntry* entry2) override;

 private:
  Run& run_;
  std::optional<CommandTemplate> commands_;
  std::size_t top_ = std::string::npos;  // length of the first dir1, the operand
};

// The state of a reported pair: a side absent, or the mark '=' for the same.
EntryState pair_state(const DirEntry* entry1, const DirEntry* entry2, char mark);

// A line of --format=lines: the state, a tab, path, then a newline (or, with null_end, a NUL).
std::string format_state_line(EntryState state, std::string_view path, bool null_end);

// The 39-column description of one record: name, size or "<dir>", date and time; the name
// between the escape sequence colour (empty: none) and the one back to plain text.
std::string format_entry(Run& run, const DirEntry& entry, std::string_view colour = {});

// The header line of a pair, with its newline.
std::string format_header(const Rules& rules, std::string_view dir1, std::string_view dir2);

}  // namespace tavorin
