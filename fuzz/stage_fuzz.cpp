// Fuzzes the command-line reader of the execution module under both rule sets: any line into
// stages (as many as it has unquoted '|', every field in shape, every block given back), the
// shell word splitter on any text, and words quoted for the shell coming back byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "execute/reader.h"
#include "execute/stage.h"
#include "execute/words.h"
#include "fuzz/support.h"
#include "host/testing/fake_host.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::trace;

// A command line from the reader's own syntax and the pieces of names.
std::string consume_line(FuzzedDataProvider& fdp, std::size_t most) {
  static constexpr std::string_view kParts[] = {
      "|",     "<",    ">",     ">>",    " ",    "\t",  "\"",   "'",    "\\",    "2>&1",
      "1>&2",  "0<&3", "&",     "9",     "prog", "a b", "x.c",  "\x81", "\x81|", "\x81\"",
      "\xe0>", "$",    "=",     "\n",    "$(",   ")",   "`",    "${",   "}",     "$((",
      "))",    "#",    "<<E\n", "\nE\n", "^",    "%",   "2>&-", "$'",   ";"};
  std::string line;
  for (std::size_t k = fdp.ConsumeIntegralInRange<std::size_t>(0, most); k > 0; --k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    line += pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
  }
  return line;
}

// The number of '|' that split line into stages: those outside double quotes and not after a
// '^' under the DOS rules (a Shift-JIS lead byte taking the byte after it), those outside the
// shell's quotes and not after a backslash under the POSIX rules.
std::size_t splitting_bars(const Rules& rules, std::string_view line) {
  std::size_t bars = 0;
  if (rules.command_quoting == CommandQuoting::DoubleQuotes) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(line[i]);
      const bool lead = rules.charset == Charset::ShiftJis &&
                        ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
      if (lead) {
        ++i;
      } else if (line[i] == '^' && !quoted) {
        const unsigned char next =
            i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        const bool next_lead = rules.charset == Charset::ShiftJis &&
                               ((next >= 0x81 && next <= 0x9F) || (next >= 0xE0 && next <= 0xFC));
        i += next_lead ? 2 : 1;
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (line[i] == '|' && !quoted) {
        ++bars;
      }
    }
    return bars;
  }
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (quote == '"') {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quote = 0;
    } else if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '|') {
      ++bars;
    }
  }
  return bars;
}

void check_stages(const Rules& rules, const std::string& line) {
  FakeHost host(rules);
  Stage* first = parse_command_line(host, rules, line);
  std::size_t stages = 0;
  for (const Stage* s = first; s; s = s->next) {
    ++stages;
    FUZZ_CHECK(s->name != nullptr && s->program != nullptr && s->args != nullptr);
    // The name as read is the name less quotes and escapes: never longer.
    FUZZ_CHECK(std::string_view(s->program).size() <= std::string_view(s->name).size());
    for (std::size_t r = 0; r < s->redirection_count; ++r) {
      const Redirection& x = s->redirections[r];
      FUZZ_CHECK(x.handle < kMappedHandles && x.source < kMappedHandles);
      FUZZ_CHECK((x.file == nullptr) == (x.duplicate || x.close));
      if (x.file) FUZZ_CHECK((x.mode & kOpenRead) || (x.mode & kOpenWrite));
    }
  }
  // Where no context of the shell but quotes and escapes can stand (and no ">|", which is one
  // operator), the '|' that split are those the simple count finds.
  if (rules.command_quoting == CommandQuoting::DoubleQuotes ||
      (line.find_first_of("$`#<") == std::string::npos && line.find(">|") == std::string::npos))
    FUZZ_CHECK(stages == splitting_bars(rules, line) + 1);
  release_stages(host, first);
  FUZZ_CHECK(host.live_blocks() == 0);

  // The reader follows any line, and any start of one, to its end: one reading per byte, its
  // stages numbered in order.
  const LineReading reading = read_command_line(rules, line);
  FUZZ_CHECK(reading.bytes.size() == line.size());
  std::uint32_t last = 0;
  for (const ReadByte& b : reading.bytes) {
    if (b.part != Part::HereBody) {
      FUZZ_CHECK(b.stage >= last && b.stage < reading.stages);
      last = b.stage;
    }
  }
  read_line_start(rules, line);
  read_line_start(rules, std::string_view(line).substr(0, line.size() / 2));
}

// Each word in single quotes (an embedded one as '\''), joined by blanks.
std::string shell_quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::string line = consume_line(fdp, 24);
  std::erase(line, '\0');  // lines are NUL-terminated where they are run
  trace("line", line);
  for (const Rules* rules : {&kDosRules, &kPosixRules}) check_stages(*rules, line);

  // The shell's words: from any text; from text without quotes, backslashes, comments and the
  // shell's other contexts exactly its runs of non-blanks; and quoted words back as they were.
  const std::vector<std::string> words = split_shell_words(line);
  if (line.find_first_of("'\"\\#`$") == std::string::npos) {
    std::vector<std::string> runs;
    std::string run;
    for (char c : line + ' ') {
      if (c == ' ' || c == '\t' || c == '\n') {
        if (!run.empty()) runs.push_back(run);
        run.clear();
      } else {
        run += c;
      }
    }
    FUZZ_CHECK(words == runs);
  }
  std::vector<std::string> typed;
  for (int k = fdp.ConsumeIntegralInRange(0, 4); k > 0; --k) typed.push_back(consume_name(fdp, 4));
  FUZZ_CHECK(split_shell_words(shell_quoted(typed)) == typed);
  return 0;
}
