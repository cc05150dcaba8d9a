#include "report/listing.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "compare/timestamp.h"
#include "report/command.h"
#include "report/html.h"
#include "report/json.h"
#include "report/width.h"

namespace tavorin {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Width of one side of the listing: name, size field and date.
constexpr std::size_t kSideColumns = 39;
constexpr std::size_t kNameColumns = 12;

// The colours of --color, as terminal escape sequences (which take no columns): a name on the
// left side only, on the right side only, the marks '#' and '='; and back to plain text.
constexpr std::string_view kLeftOnlyColour = "\x1b[31m";   // red
constexpr std::string_view kRightOnlyColour = "\x1b[32m";  // green
constexpr std::string_view kDiffersColour = "\x1b[1;33m";  // bold yellow
constexpr std::string_view kSameColour = "\x1b[36m";       // cyan
constexpr std::string_view kPlain = "\x1b[0m";

// The mark as the listing writes it: coloured when the run colours and the mark is not blank.
std::string coloured_mark(const Run& run, char mark) {
  if (!run.report.colour || mark == kMarkBlank) return std::string(1, mark);
  std::string text(mark == kMarkSame ? kSameColour : kDiffersColour);
  text += mark;
  text += kPlain;
  return text;
}

// The date and time field of a time stamp, or the placeholder when it has no local time.
std::string format_time(std::optional<LocalTime> t) {
  if (!t) return " --- -- -- --:--:--";
  int year = t->year % 100;
  if (year < 0) year += 100;
  char text[64];
  std::snprintf(text, sizeof text, " %s %2d %2d %02d:%02d:%02d", kMonths[t->month], t->day, year,
                t->hour, t->minute, t->second);
  return text;
}

// The size field: " <dir>" right-aligned for a directory, else the size, in 1 + 7 columns.
std::string format_size(const DirEntry& entry) {
  char text[32];
  if (entry_is_directory(entry))
    std::snprintf(text, sizeof text, " %7s", "<dir>");
  else
    std::snprintf(text, sizeof text, " %7lld", static_cast<long long>(entry.size));
  return text;
}

}  // namespace

std::string format_header(const Rules& rules, std::string_view dir1, std::string_view dir2) {
  return pad_right(rules, dir1, kSideColumns) + ' ' + pad_right(rules, dir2, kSideColumns) + '\n';
}

// A name or path as the listing shows it: byte for byte, or terminal-safe on a terminal.
static std::string shown(const Run& run, std::string_view text) {
  return run.report.terminal ? terminal_safe(run.rules, text) : std::string(text);
}

// A directory of side (0: dir1's, 1: dir2's) as the header names it: a path on another machine
// by its ssh:// operand, which is how the user named it.
static std::string header_path(const Run& run, int side, const std::string& dir) {
  if (run.remote_side != side || !dir.starts_with(run.remote_dir)) return shown(run, dir);
  return shown(run, run.remote_operand + dir.substr(run.remote_dir.size()));
}

std::string format_entry(Run& run, const DirEntry& entry, std::string_view colour) {
  // A time stamp the host could not make has no local time either.
  std::optional<LocalTime> local;
  if (entry.time_stamp != kNoTimeStamp) local = run.host.local_time(entry.time_stamp);
  const std::string name = shown(run, entry.shown_name());
  std::string field = pad_left(run.rules, name, kNameColumns);
  if (!colour.empty()) {
    // The colour around the name alone: the padding before it stays as wide as it was.
    field.insert(field.size() - name.size(), colour);
    field += kPlain;
  }
  return field + format_size(entry) + format_time(local);
}

EntryState pair_state(const DirEntry* entry1, const DirEntry* entry2, char mark) {
  return state_of(entry1 != nullptr, entry2 != nullptr, mark == kMarkSame);
}

std::string format_state_line(EntryState state, std::string_view path, bool null_end) {
  std::string line(state_name(state));
  line += '\t';
  line.append(path);
  line += null_end ? '\0' : '\n';
  return line;
}

// The path below the operands of a pair's name: the pair's directory below them and the name.
static std::string path_below(const Run& run, const DirEntry* entry1, const DirEntry* entry2) {
  const std::string_view name = (entry1 ? entry1 : entry2)->shown_name();
  std::string path = run.report.below;
  if (!path.empty()) path += '/';
  path.append(name);
  return path;
}

// report_pair with the run's template already read (null: read here, in command mode).
static void report_listed(Run& run, CommandTemplate* commands, const std::string& dir1,
                          const std::string& dir2, const DirEntry* entry1, const DirEntry* entry2,
                          char mark) {
  if (run.options.same_only && mark != kMarkSame) return;
  const EntryState state = pair_state(entry1, entry2, mark);
  if (!run.options.only.has(state)) return;
  if (run.options.command_template) {
    if (commands) {
      report_command(run, *commands, dir1, dir2, entry1, entry2);
    } else {
      CommandTemplate read(run.rules, *run.options.command_template);
      report_command(run, read, dir1, dir2, entry1, entry2);
    }
    return;
  }
  switch (run.options.format) {
    case OutputFormat::Listing: break;
    case OutputFormat::Lines:
      emit(run, format_state_line(state, shown(run, path_below(run, entry1, entry2)),
                                  run.options.null_ends));
      return;
    case OutputFormat::Json:
      emit(run, json_record(path_below(run, entry1, entry2), state, entry1, entry2,
                            run.report.terminal));
      return;
    case OutputFormat::Html: {
      std::string rows;
      if (run.report.header_pending) {
        rows = html_directory_row(run.report.page_dir, run.report.below, run.report.first_header,
                                  run.report.terminal);
        run.report.page_dir = run.report.below;
        run.report.first_header = false;
        run.report.header_pending = false;
      }
      rows += html_entry_row(state, entry1, entry2, run.report.terminal);
      emit(run, rows);
      return;
    }
  }
  std::string line;
  if (run.report.header_pending) {
    if (run.report.first_header)
      run.report.first_header = false;
    else
      line += '\n';
    line += format_header(run.rules, header_path(run, 0, dir1), header_path(run, 1, dir2));
    run.report.header_pending = false;
  }
  const bool colour = run.report.colour;
  if (entry1) {
    line += format_entry(run, *entry1, colour && !entry2 ? kLeftOnlyColour : "");
    line += coloured_mark(run, mark);
  } else {
    line.append(kSideColumns + 1, ' ');
  }
  if (entry2) line += format_entry(run, *entry2, colour && !entry1 ? kRightOnlyColour : "");
  line += '\n';
  emit(run, line);
}

void report_pair(Run& run, const std::string& dir1, const std::string& dir2, const DirEntry* entry1,
                 const DirEntry* entry2, char mark) {
  report_listed(run, nullptr, dir1, dir2, entry1, entry2, mark);
}

// The page is the one format with a beginning and an end; command mode writes neither.
static bool writes_page(const Run& run) {
  return run.options.format == OutputFormat::Html && !run.options.command_template;
}

void start_report(Run& run, std::string_view dir1, std::string_view dir2,
                  std::span<const std::string> words, std::string_view version) {
  if (!writes_page(run)) return;
  PageHead head;
  head.version = version;
  head.dir1 = dir1;
  head.dir2 = dir2;
  head.words = words;
  head.recursive = run.options.recursive;
  head.content = run.options.compare_content;
  head.time = run.options.check_time;
  emit(run, html_page_start(head, run.report.terminal));
}

void finish_report(Run& run) {
  if (!writes_page(run)) return;
  emit(run, html_page_end(run.report.tally, run.troubles));
}

void PairReporter::directory_pair(const std::string& dir1, const std::string&) {
  run_.report.header_pending = true;
  // The walk extends the operand's path: a separator (unless the operand ends in one) and the
  // names, each after a '/'.
  if (top_ == std::string::npos) top_ = dir1.size();
  std::string_view below = std::string_view(dir1).substr(std::min(top_, dir1.size()));
  if (below.starts_with('/')) below.remove_prefix(1);
  run_.report.below.assign(below);
}

// Counts a pair in the tally of its state.
static void count(Tally& tally, EntryState state) {
  switch (state) {
    case EntryState::Left: ++tally.left; break;
    case EntryState::Right: ++tally.right; break;
    case EntryState::Differ: ++tally.differ; break;
    case EntryState::Same: ++tally.same; break;
  }
}

void PairReporter::entry_pair(const std::string& dir1, const std::string& dir2,
                              const DirEntry* entry1, const DirEntry* entry2, char mark) {
  count(run_.report.tally, pair_state(entry1, entry2, mark));
  report_listed(run_, commands_ ? &*commands_ : nullptr, dir1, dir2, entry1, entry2, mark);
}

void PairReporter::unlisted_same(const std::string&, const std::string&, const DirEntry*,
                                 const DirEntry*) {
  ++run_.report.tally.same;
}

}  // namespace tavorin
