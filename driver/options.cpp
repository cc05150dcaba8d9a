/*
 * Turns command-line options into settings of the run and holds the help text. A letter goes
 * through apply_option, a long option through the handler in its kLongOptions row, and both write
 * to the same Options. A handler returns an empty string when it took its value, otherwise the
 * reason for refusing it. Conflicts between options are left to check_options, which judges the
 * final combination and so belongs after the last option. asks_no_config walks the typed words
 * separately and sets nothing.
 */
#include "driver/options.h"

#include <cstdlib>
#include <cstring>

#include "argexpand/text_reader.h"
#include "driver/version.h"

namespace tavorin {

namespace {

// Shared by print_help and print_usage. Each entry carries its own newline, since both write the
// entries as they stand.
constexpr const char* kOptionLines[] = {
    "-S      print same only.\n",
    "-a      print absolute path.\n",
    "-b      print substituted command line.\n",
    "-c      compare content.\n",
    "-d      print directories in -{b|e} option.\n",
    "-e      execute substituted command line.\n",
    "-k      if dir2 is ommited, treat dir1 as dir2 and . as dir1.\n",
    "-l      print result of comparison.\n",
    "-r      compare same sub-directory recursively.\n",
    "-s      print even if same.\n",
    "-t      ignore difference of time stamp.\n",
    "-V      show version.\n",
    "-h      show this help.\n",
};

using Value = std::optional<std::string_view>;

// --help: the usage line, the letters and the long options on standard output; status 0.
std::string print_help(Run& run, Value) {
  std::string text = std::string("usage: ") + kProgramName +
                     " [-{b|e} \"command line\"] [-VSacdhklrst] [--option ...] dir1 [dir2]\n"
                     "\noptions:\n";
  for (const char* line : kOptionLines) text += line;
  text += "\nlong options:\n";
  text += format_long_help(long_options());
  emit(run, text);
  // end_run does not come back, which is why a function declared to return a string ends without a
  // return.
  end_run(run, 0);
}

// --version: the version line on standard output; status 0.
std::string print_version(Run& run, Value) {
  emit(run, std::string(kProgramName) + " " + kVersionText + "\n");
  end_run(run, 0);
}

std::string set_status(Run& run, Value) {
  run.options.status = true;
  // With --status an exit status of 1 means that something differs, so trouble needs a status of
  // its own.
  run.failure_status = 2;
  return {};
}

std::string set_summary(Run& run, Value) {
  run.options.summary = true;
  return {};
}

// --only: the states listed; "same" among them lists the same entries, as -s does.
std::string set_only(Run& run, Value value) {
  // The value is read without a test because the row is LongValue::Required; changing a row to
  // Optional or None means its handler must first check for a missing value, as set_colour does.
  StateList list = parse_state_list(*value);
  if (!list.error.empty()) return list.error;
  // The list replaces that of an earlier --only rather than adding to it. print_same is only
  // switched on below, so an -s given before still holds when "same" is not listed.
  run.options.only = list.states;
  if (list.states.has(EntryState::Same)) run.options.print_same = true;
  return {};
}

// --format: the listing or a data format, in place of any command template (as -l).
std::string set_format(Run& run, Value value) {
  Options& o = run.options;
  if (*value == "listing")
    o.format = OutputFormat::Listing;
  else if (*value == "lines")
    o.format = OutputFormat::Lines;
  else if (*value == "json")
    o.format = OutputFormat::Json;
  else if (*value == "html")
    o.format = OutputFormat::Html;
  else
    return "unknown format '" + std::string(*value) +
           "' (the formats are listing, lines, json and html)";
  // Reached only for a known format, so a refused one leaves the command template alone. A -b or
  // -e that comes later sets a template again, while the format stays.
  o.execute_command = false;
  o.command_template.reset();
  return {};
}

// --output: the file the report goes to, opened once the operands are known.
std::string set_output(Run& run, Value value) {
  // "--output=" matches with an empty value, not a missing one, so the refusal has to be made
  // here.
  if (value->empty()) return "an empty name names no file";
  run.options.output = std::string(*value);
  return {};
}

std::string set_null(Run& run, Value) {
  // Whether the format suits it cannot be told yet, as --format may still follow; check_options
  // decides.
  run.options.null_ends = true;
  return {};
}

std::string set_no_dereference(Run& run, Value) {
  run.options.no_dereference = true;
  return {};
}

// A pattern for the filter; the refusal names it.
std::string add_pattern(Run& run, std::string_view pattern, bool include) {
  // The same call serves --exclude, --include and the lines of a pattern file; include alone tells
  // them apart.
  std::string error = run.options.filter.add(run.rules, pattern, include);
  if (error.empty()) return {};
  return "'" + std::string(pattern) + "': " + error;
}

std::string add_exclude(Run& run, Value value) { return add_pattern(run, *value, false); }
std::string add_include(Run& run, Value value) { return add_pattern(run, *value, true); }

std::string add_exclude_from(Run& run, Value value) {
  std::vector<std::string> lines;
  // The whole file is read before a pattern is added, so a file that fails halfway adds none.
  if (!read_pattern_lines(run.host, *value, lines)) return std::string(*value) + ": cannot be read";
  // The first bad line ends the loop, and the patterns before it are already in the filter. The
  // refusal nests the names: the file, then the quoted pattern, then the reason.
  for (const std::string& line : lines)
    if (std::string error = add_pattern(run, line, false); !error.empty())
      return std::string(*value) + ": " + error;
  return {};
}

// --color[=WHEN]: when the listing is coloured; alone, as auto.
std::string set_colour(Run& run, Value when) {
  // The missing value is tested first, since a bare --color brings none and must not be
  // dereferenced.
  if (!when || *when == "auto")
    run.options.colour = When::Auto;
  else if (*when == "always")
    run.options.colour = When::Always;
  else if (*when == "never")
    run.options.colour = When::Never;
  else
    return "'" + std::string(*when) + "' is not auto, always or never";
  return {};
}

// --progress, --no-progress: the last one given holds.
std::string set_progress(Run& run, Value) {
  run.options.progress = When::Always;
  return {};
}
std::string set_no_progress(Run& run, Value) {
  run.options.progress = When::Never;
  return {};
}

std::string set_manifest(Run& run, Value) {
  run.options.manifest = true;
  return {};
}

std::string set_against(Run& run, Value file) {
  if (file->empty()) return "it names no file";
  run.options.against = std::string(*file);
  return {};
}

std::string set_remote_program(Run& run, Value program) {
  if (program->empty()) return "it names no program";
  run.options.remote_program = std::string(*program);
  return {};
}

// --no-config: acted on before the configuration files are read (asks_no_config); among a
// file's words it comes too late to act, and does nothing.
std::string skip_configuration(Run&, Value) { return {}; }

// The long options, in the order --help shows them: adding an option is a row here and its
// handler above.
constexpr LongOption kLongOptions[] = {
    {"exclude", LongValue::Required, "PATTERN",
     "leave out entries whose name (with a '/': path) matches PATTERN.", add_exclude},
    {"exclude-from", LongValue::Required, "FILE", "leave out what the patterns in FILE match.",
     add_exclude_from},
    {"include", LongValue::Required, "PATTERN", "compare only the files that PATTERN matches.",
     add_include},
    {"only", LongValue::Required, "STATES",
     "report only entries in these states: left,right,differ,same.", set_only},
    {"status", LongValue::None, "",
     "exit 0 when nothing differs, 1 when something does, 2 on "
     "trouble.",
     set_status},
    {"summary", LongValue::None, "", "count the entries by state on standard error at the end.",
     set_summary},
    {"format", LongValue::Required, "FORMAT",
     "write the listing, lines or json records, or an html page.", set_format},
    {"output", LongValue::Required, "FILE", "write the report to FILE, not standard output.",
     set_output},
    {"null", LongValue::None, "", "end each line of --format=lines with NUL.", set_null},
    {"no-dereference", LongValue::None, "", "compare symbolic links as links, never followed.",
     set_no_dereference},
    {"manifest", LongValue::None, "",
     "write the manifest of the tree below the one operand (-c: with digests).", set_manifest},
    {"against", LongValue::Required, "FILE",
     "compare with the tree a saved manifest holds, as the second directory.", set_against},
    {"remote-program", LongValue::Required, "PROGRAM",
     "what ssh runs on the other machine of an ssh:// operand (tavorin).", set_remote_program},
    {"color", LongValue::Optional, "WHEN",
     "colour marks and one-sided names: auto, always or never.", set_colour},
    {"progress", LongValue::None, "", "show the progress line, even into a file or pipe.",
     set_progress},
    {"no-progress", LongValue::None, "", "show no progress line.", set_no_progress},
    {"no-config", LongValue::None, "", "read no configuration file.", skip_configuration},
    {"help", LongValue::None, "", "show this help on standard output and exit.", print_help},
    {"version", LongValue::None, "", "show the version line on standard output and exit.",
     print_version},
};

}  // namespace

// Unlike print_help, this goes to standard error, leaves out the long options and returns to the
// caller.
void print_usage(Host& host, bool full) {
  host.write_error(std::string("usage: ") + kProgramName +
                   " [-{b|e} \"command line\"] [-VSacdhklrst] dir1 [dir2]\n");
  if (!full) return;
  host.write_error("\noptions:\n");
  for (const char* line : kOptionLines) host.write_error(line);
}

// For b and e the argument must be the one get_option returned with the letter. Both fill the same
// template, so the later of them holds, and l drops it again. d and t work the other way round
// from the rest: they clear a flag. V and h are in kOptionString but have no case here, so they
// return false just as '?' does, and the caller has to tell them apart.
bool apply_option(Options& o, int letter, const char* argument) {
  switch (letter) {
    case 'S': o.same_only = true; break;
    case 'a': o.absolute_paths = true; break;
    case 'b':
      o.execute_command = false;
      o.command_template = argument;
      break;
    case 'c': o.compare_content = true; break;
    case 'd': o.skip_dir_commands = false; break;
    case 'e':
      o.execute_command = true;
      o.command_template = argument;
      break;
    case 'k': o.dot_is_dir1 = true; break;
    case 'l':
      o.execute_command = false;
      o.command_template.reset();
      break;
    case 'r': o.recursive = true; break;
    case 's': o.print_same = true; break;
    case 't': o.check_time = false; break;
    default: return false;
  }
  return true;
}

// The table is a constant with static storage, so the span stays valid for the whole run of the
// program.
std::span<const LongOption> long_options() { return kLongOptions; }

void print_help_text(Run& run) {
  print_help(run, std::nullopt);
  std::abort();  // not reached: print_help ends the run
}

bool asks_no_config(const std::vector<std::string>& typed) {
  // An empty element 0 stands in for the program name, giving match_long_option the layout it has
  // in a real scan; the typed words start at index 1.
  std::vector<std::string> argv{std::string()};
  argv.insert(argv.end(), typed.begin(), typed.end());
  const int count = static_cast<int>(argv.size());
  for (int i = 1; i < count;) {
    const std::string& word = argv[static_cast<std::size_t>(i)];
    if (word == "--") return false;
    if (is_long_option(word)) {
      // Going on from match.next steps over a value in the next word, so in "--exclude
      // --no-config" the second word is a pattern and does not count. A word that matches no row
      // does not end the walk either.
      const LongMatch match = match_long_option(kLongOptions, argv, i);
      // The row is recognised by its handler, not its name, so no other row may use
      // skip_configuration.
      if (match.option && match.option->handler == skip_configuration) return true;
      i = match.next;
      continue;
    }
    // The first operand ends the options, and a lone "-" or an empty word is an operand too.
    if (word.size() < 2 || word[0] != '-') return false;
    // In a group, a letter that takes an argument takes the rest, or the next word.
    for (std::size_t k = 1; k < word.size(); ++k) {
      // The colons in kOptionString are marks, not letters, so ':' must not be looked up.
      const char* letter = word[k] == ':' ? nullptr : std::strchr(kOptionString, word[k]);
      if (letter && letter[1] == ':') {
        // In "-rb cmd" the b is the last letter, so one more step passes over cmd. In "-bcmd" the
        // rest of the word is the argument, and the step after the loop is enough.
        if (k + 1 == word.size()) ++i;
        break;
      }
    }
    ++i;
  }
  return false;
}

std::string check_options(const Options& o) {
  // The template is tested as well as the format: set_format clears it, but "--format=lines -b
  // cmd" sets it again afterwards.
  if (o.null_ends && (o.format != OutputFormat::Lines || o.command_template))
    return "--null: only the lines of --format=lines end in NUL";
  if (o.manifest && (o.command_template || o.format != OutputFormat::Listing))
    return "--manifest: a manifest is its own format: -b, -e and --format have no place beside it";
  if (o.manifest && o.against) return "--manifest: --against has no place beside it";
  return {};
}

bool read_pattern_lines(Host& host, std::string_view path, std::vector<std::string>& lines) {
  const int handle = host.open_file(path, kOpenRead);
  if (handle < 0) return false;
  TextReader reader(host, handle);
  char buffer[4096];
  std::string line;
  bool ok = true;
  for (;;) {
    // A positive count is a piece of text, 0 the end of the file and a negative one a failure; the
    // last two both leave the loop, but only a failure makes the result false.
    const std::int64_t n = reader.read_line(buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    // A line longer than the buffer arrives in pieces, and line gathers them until one ends in a
    // newline.
    if (line.back() != '\n') continue;  // the rest of a long line follows
    line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  // The last line may lack a newline. After a failed read this also keeps the unfinished piece, so
  // lines is to be used only when the result is true.
  if (!line.empty()) lines.push_back(line);
  host.close_file(handle);
  return ok;
}

}  // namespace tavorin
