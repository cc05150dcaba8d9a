#include "driver/driver.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "argexpand/xargs.h"
#include "compare/manifest_writer.h"
#include "compare/pair.h"
#include "driver/long_options.h"
#include "driver/option_scanner.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "driver/sides.h"
#include "driver/version.h"
#include "execute/remote.h"
#include "kernel/names.h"
#include "kernel/run.h"
#include "report/command.h"
#include "report/listing.h"

namespace tavorin {

namespace {

// The names of the file operands, as a null-terminated array of host blocks kept for the run.
class PatternBuilder {
 public:
  PatternBuilder(Run& run, std::size_t room) : run_(run) {
    void* block = run.host.allocate((room + 1) * sizeof(char*));
    if (!block) fatal(run, "Memory exhausted.");
    std::memset(block, 0, (room + 1) * sizeof(char*));
    names_ = static_cast<char**>(block);
  }
  void add(std::string_view name) {
    auto* copy = static_cast<char*>(run_.host.allocate(name.size() + 1));
    if (!copy) fatal(run_, "mEmory exhausted.");
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    names_[count_++] = copy;
  }
  // The list, or none (the array released) when no operand named a file.
  std::optional<PatternList> finish() {
    if (count_ > 0) return make_pattern_list(run_.rules, names_);
    run_.host.release(names_);
    names_ = nullptr;
    return std::nullopt;
  }

 private:
  Run& run_;
  char** names_ = nullptr;
  std::size_t count_ = 0;
};

// Cuts a file operand's slot back to its directory part; "." when there is none.
void cut_to_directory(const Rules& rules, std::string& slot, std::size_t name_start) {
  slot.resize(name_start);
  if (slot.empty()) {
    slot = ".";
  } else if (slot.size() >= 2 && is_separator(rules, slot.back()) &&
             !(rules.drives && slot[slot.size() - 2] == ':')) {
    slot.pop_back();
  }
}

// How often operands named one directory: as a whole, and through a file inside it.
struct Naming {
  int whole = 0;
  bool has_files = false;
  void record(bool file) { file ? void(has_files = true) : void(++whole); }
  bool repeated() const { return whole == 2 || (whole == 1 && has_files); }
};

// The two directories to compare and the file names that operands named (null: none).
struct Operands {
  std::string dir1, dir2;
  std::optional<PatternList> patterns;
};

// " (from FILE)" for a word that came from a configuration file; nothing for a typed one.
std::string from(const std::string& origin) {
  return origin.empty() ? std::string() : " (from " + origin + ")";
}

// Resolves the operands argv[first..] into two different directories and the list of file
// names. Returns 0 with out filled, or the exit status when operands named nothing; every other
// refusal ends the run at once with its message, which names the configuration file of an
// operand that came from one (origins, beside argv).
int resolve_operands(Run& run, const std::vector<std::string>& argv,
                     const std::vector<std::string>& origins, int first, Operands& out) {
  Host& host = run.host;
  const Rules& rules = run.rules;
  const int count = static_cast<int>(argv.size());
  PatternBuilder patterns(run, static_cast<std::size_t>(count - first));
  std::string slots[3];
  Naming naming[2];
  int found = 0;
  long missing = 0;
  for (int i = first; i < count; ++i) {
    std::string& slot = slots[found];
    slot = argv[i];
    if (slot.empty()) {  // names nothing (a host may take it for the current directory or root)
      ++missing;
      print_message(run, slot, "No such file or directory");
      continue;
    }
    FileStatus status;
    const bool file = host.file_status(slot, status) && status.is_regular;
    if (file) {
      std::size_t name_start = last_component(rules, slot);
      patterns.add(std::string_view(slot).substr(name_start));
      cut_to_directory(rules, slot, name_start);
    }
    if (!is_directory(rules, host, slot)) {
      ++missing;
      print_message(run, slot, "No such file or directory" + from(origins[i]));
      continue;
    }
    int which = -1;  // the directory this operand names again, if any
    if (found >= 1 && compare_names(rules, slot, slots[0]) == 0) {
      which = 0;
    } else if (found == 2 && compare_names(rules, slot, slots[1]) == 0) {
      which = 1;
    } else if (found == 2) {
      fatal(run, "too many directories.");
    }
    if (which < 0) {
      naming[found].record(file);
      ++found;
      continue;
    }
    naming[which].record(file);
    if (naming[which].repeated()) {
      print_message(run, slot, "Same directory is repeated." + from(origins[i]));
      host.exit(1);
    }
  }

  if (missing > 0) return static_cast<int>(std::min(missing, 255L));
  if (found == 1 && compare_names(rules, slots[0], ".") == 0) fatal(run, "too few directories.");
  if (found == 1) {
    if (run.options.dot_is_dir1) {
      slots[1] = slots[0];
      slots[0] = ".";
    } else {
      slots[1] = ".";
    }
  }
  slots[2] = absolute_path(rules, host, slots[0]);
  if (compare_names(rules, slots[2], absolute_path(rules, host, slots[1])) == 0)
    fatal(run, "too few directories.");
  out.patterns = patterns.finish();
  if (run.options.absolute_paths) {
    slots[0] = absolute_path(rules, host, slots[0]);
    slots[1] = absolute_path(rules, host, slots[1]);
  }
  out.dir1 = std::move(slots[0]);
  out.dir2 = std::move(slots[1]);
  return 0;
}

// The threads the walk uses by default at most: the bench gains little past this many.
constexpr unsigned kDefaultMostThreads = 12;
constexpr unsigned kMostThreads = 256;

// The threads the walk may use (walk_thread_count). A value of TAVORIN_THREADS that is not a
// number of threads ends the run with a message.
unsigned walk_threads(Run& run) {
  std::optional<unsigned> asked;
  if (std::optional<std::string> value = run.host.get_env("TAVORIN_THREADS");
      value && !value->empty()) {
    asked = parse_thread_count(*value);
    if (!asked) fatal(run, "TAVORIN_THREADS must be a number from 1 to 256.");
  }
  return walk_thread_count(asked, run.walk.concurrency());
}

}  // namespace

std::optional<unsigned> parse_thread_count(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (count < 1 || count > kMostThreads) return std::nullopt;
  return count;
}

// Never more threads than processors: the reporting thread takes every result in order, and a
// thread too many shares a processor with it at times, when the whole walk waits on it (16
// threads on 15 processors were slower than 12, measured; 15 were faster).
unsigned walk_thread_count(std::optional<unsigned> asked, unsigned processors) {
  if (processors == 0) return 1;
  return std::min(processors, asked ? *asked : kDefaultMostThreads);
}

int tavorin_main(Host& host) { return tavorin_main(host, host); }

namespace {

// True when the options after the scanner's place ask for --status: read without acting on
// them or writing diagnostics, so that a usage error before --status exits as --status says.
bool status_asked_later(Host& host, const std::vector<std::string>& argv, OptionScanner scanner) {
  scanner.option_errors = false;
  for (;;) {
    if (scanner.option_offset == 1 && scanner.option_index < static_cast<int>(argv.size()) &&
        is_long_option(argv[scanner.option_index])) {
      const LongMatch match = match_long_option(long_options(), argv, scanner.option_index);
      if (match.option && match.option->name == "status") return true;
      scanner.option_index = match.next;
      continue;
    }
    if (get_option(scanner, host, argv, kOptionString) == -1) return false;
  }
}

// What a usage error exits with: 2 when --status is given, before it or after it.
int usage_failure(Run& run, const std::vector<std::string>& argv, const OptionScanner& scanner) {
  return run.options.status || status_asked_later(run.host, argv, scanner) ? 2 : 1;
}

// Acts on the options of args; returns -1 with scanner at the first operand, or the status the
// run ends with (after a usage error, -h or an option the run cannot have). A long option of a
// configuration file that is refused names the file.
int scan_options(Run& run, const Arguments& args, OptionScanner& scanner) {
  Host& host = run.host;
  const std::vector<std::string>& argv = args.words;
  for (int c;;) {
    if (scanner.option_offset == 1 && scanner.option_index < static_cast<int>(argv.size()) &&
        is_long_option(argv[scanner.option_index])) {
      const std::string& origin = args.origins[static_cast<std::size_t>(scanner.option_index)];
      const LongMatch match = match_long_option(long_options(), argv, scanner.option_index);
      scanner.option_index = match.next;
      if (!match.option) {
        print_message(run, argv[0], match.error + from(origin));
        print_usage(host, false);
        return usage_failure(run, argv, scanner);
      }
      const std::optional<std::string_view> value =
          match.value ? std::optional<std::string_view>(*match.value) : std::nullopt;
      if (std::string refusal = match.option->handler(run, value); !refusal.empty()) {
        print_message(run, argv[0],
                      "--" + std::string(match.option->name) + ": " + refusal + from(origin));
        return usage_failure(run, argv, scanner);
      }
      continue;
    }
    if ((c = get_option(scanner, host, argv, kOptionString)) == -1) break;
    if (c == 'V') {
      host.write_error(std::string(kProgramName) + " " + kVersionText + "\n");
    } else if (c == 'h') {
      print_usage(host, true);
      return 0;
    } else if (!apply_option(run.options, c, scanner.option_argument)) {
      print_usage(host, false);
      return usage_failure(run, argv, scanner);
    }
  }
  if (std::string refusal = check_options(run.options); !refusal.empty()) {
    print_message(run, argv[0], refusal);
    return run.failure_status;
  }
  return -1;
}

// Whether the listing is coloured: as --color says; under auto when standard output is a
// terminal that shows colour (TERM is not "dumb") and NO_COLOR is unset or empty. Command lines
// and the data formats are never coloured.
bool use_colour(Run& run) {
  if (run.options.command_template || run.options.format != OutputFormat::Listing) return false;
  switch (run.options.colour) {
    case When::Never: return false;
    case When::Always: run.host.prepare_colour(); return true;
    case When::Auto: break;
  }
  if (!run.host.output_is_terminal()) return false;
  if (const std::optional<std::string> no = run.host.get_env("NO_COLOR"); no && !no->empty())
    return false;
  if (const std::optional<std::string> term = run.host.get_env("TERM"); term && *term == "dumb")
    return false;
  return run.host.prepare_colour();
}

// Whether the progress line is drawn: as --progress and --no-progress say; by default when
// standard error is a terminal.
bool shows_progress(Run& run) {
  switch (run.options.progress) {
    case When::Never: return false;
    case When::Always: return true;
    case When::Auto: break;
  }
  return run.host.error_is_terminal();
}

// The line of --summary: how many names the walk found in each state, and how much trouble.
std::string summary_line(const Run& run) {
  const Tally& t = run.report.tally;
  return std::to_string(t.same) + " same, " + std::to_string(t.differ) + " differ, " +
         std::to_string(t.left) + " left only, " + std::to_string(t.right) + " right only, " +
         std::to_string(run.troubles) + " unreadable";
}

// The operands of a comparison with a side that is not a directory here: the one local
// directory with --against=FILE (the manifest is dir2), or an ssh:// operand and the local
// directory beside it ("." when it is alone, on the side -k says). Returns 0 with out and other
// filled, or the exit status when the local operand names no directory; every other refusal
// ends the run with its message.
int resolve_other_side(Run& run, const std::vector<std::string>& argv,
                       const std::vector<std::string>& origins, int first, Operands& out,
                       OtherSide& other) {
  std::vector<int> local, remote;
  for (int i = first; i < static_cast<int>(argv.size()); ++i)
    (is_ssh_operand(argv[static_cast<std::size_t>(i)]) ? remote : local).push_back(i);
  if (run.options.against && !remote.empty())
    fatal(run, "--against and an ssh:// operand: only one side may be a manifest.");
  if (remote.size() > 1) fatal(run, "only one operand may name a tree on another machine.");
  const std::size_t most = run.options.against ? 1 : 2 - remote.size();
  if (local.size() > most) fatal(run, "too many directories.");
  std::string dir = local.empty() ? std::string(".") : argv[static_cast<std::size_t>(local[0])];
  const std::string origin = local.empty() ? std::string() : origins[local[0]];
  if (dir.empty() || !is_directory(run.rules, run.host, dir)) {
    print_message(run, dir, "No such file or directory" + from(origin));
    return 1;
  }
  if (run.options.absolute_paths) dir = absolute_path(run.rules, run.host, dir);
  // The side on the other machine: where its operand stands, or, alone, where -k leaves it.
  int side = 1;
  if (!remote.empty())
    side = local.empty() ? (run.options.dot_is_dir1 ? 1 : 0) : (remote[0] < local[0] ? 0 : 1);
  other = run.options.against ? open_manifest_side(run, *run.options.against)
                              : open_remote_side(run, argv[static_cast<std::size_t>(remote[0])]);
  if (!remote.empty()) {
    run.remote_side = side;
    run.remote_dir = other.dir;
    run.remote_operand = argv[static_cast<std::size_t>(remote[0])];
  }
  (side == 0 ? out.dir2 : out.dir1) = dir;
  (side == 0 ? out.dir1 : out.dir2) = other.dir;
  return 0;
}

// --manifest: the manifest of the one operand's tree on standard output. Returns the status.
int manifest_main(Run& run, const std::vector<std::string>& argv,
                  const std::vector<std::string>& origins, int first) {
  if (static_cast<int>(argv.size()) - first != 1) fatal(run, "--manifest takes one directory.");
  const std::string& dir = argv[static_cast<std::size_t>(first)];
  if (dir.empty() || !is_directory(run.rules, run.host, dir)) {
    print_message(run, dir, "No such file or directory" + from(origins[first]));
    return run.failure_status;
  }
  if (run.options.output) {
    if (std::string reason = run.host.redirect_output(*run.options.output); !reason.empty()) {
      print_message(run, run.program_name, *run.options.output + ": " + reason);
      return run.failure_status;
    }
  }
  run.threads = walk_threads(run);
  {
    std::optional<ProgressLine> progress;
    if (shows_progress(run)) progress.emplace(run, run.host.error_is_terminal());
    write_manifest(run, dir);
  }
  flush_emitted(run);
  return run.options.status && run.troubled ? 2 : 0;
}

}  // namespace

int tavorin_main(Host& host, WalkHost& walk) {
  Run run(host, walk);
  // Two typed words act before the configuration files are read: /? first of all, where the
  // switch character is '/', asks for the help; --no-config keeps the files from being read.
  const std::vector<std::string> typed = typed_words(host);
  if (!typed.empty() && typed.front() == "/?" && host.switch_char() == '/') print_help_text(run);
  Arguments args;
  xargs(host, args, !asks_no_config(typed));
  const std::vector<std::string>& argv = args.words;
  if (!argv.empty() && !argv[0].empty()) run.program_name = argv[0];

  OptionScanner scanner;
  if (int status = scan_options(run, args, scanner); status >= 0) return status;
  if (scanner.option_index >= static_cast<int>(argv.size())) {
    print_usage(host, false);
    return 0;
  }

  if (run.options.manifest) return manifest_main(run, argv, args.origins, scanner.option_index);

  Operands operands;
  OtherSide other;
  bool other_operand = run.options.against.has_value();
  for (int i = scanner.option_index; i < static_cast<int>(argv.size()); ++i)
    other_operand = other_operand || is_ssh_operand(argv[static_cast<std::size_t>(i)]);
  if (other_operand) {
    if (int status =
            resolve_other_side(run, argv, args.origins, scanner.option_index, operands, other))
      return run.options.status ? 2 : status;
  } else if (int status =
                 resolve_operands(run, argv, args.origins, scanner.option_index, operands)) {
    return run.options.status ? 2 : status;
  }
  if (run.options.command_template) {
    const std::string fault = command_template_fault(run.rules, *run.options.command_template);
    if (!fault.empty()) fatal(run, fault);
  }
  if (run.options.output) {
    if (std::string reason = host.redirect_output(*run.options.output); !reason.empty()) {
      print_message(run, run.program_name, *run.options.output + ": " + reason);
      return run.failure_status;
    }
  }
  run.report.terminal = host.output_is_terminal();
  run.report.colour = use_colour(run);
  run.threads = walk_threads(run);
  PairReporter reporter(run);
  // The page's head names a tree on another machine by its operand, as the listing's headers do.
  start_report(run, run.remote_side == 0 ? run.remote_operand : operands.dir1,
               run.remote_side == 1 ? run.remote_operand : operands.dir2,
               std::span<const std::string>(argv).subspan(1, scanner.option_index - 1),
               std::string(kProgramName) + " " + kVersionText);
  {
    std::optional<ProgressLine> progress;
    if (shows_progress(run)) progress.emplace(run, host.error_is_terminal());
    TreeSide* sides[2] = {nullptr, nullptr};
    if (other.side) sides[run.remote_side == 0 ? 0 : 1] = other.side.get();
    compare_directories(run, reporter, operands.dir1, operands.dir2,
                        operands.patterns ? &*operands.patterns : nullptr, sides[0], sides[1]);
    finish_side(other);
  }
  finish_report(run);
  flush_emitted(run);
  if (run.options.summary) print_message(run, run.program_name, summary_line(run));
  if (!run.options.status) return 0;
  if (run.troubled) return 2;
  const Tally& t = run.report.tally;
  return t.left + t.right + t.differ > 0 ? 1 : 0;
}

}  // namespace tavorin
