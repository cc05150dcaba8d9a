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
      "|", "<", ">",    ">>",  " ",   "\t",   "\"",    "'",      "\\",    "2>&1", "1>&2", "0<&3",
      "&", "9", "prog", "a b", "x.c", "\x81", "\x81|", "\x81\"", "\xe0>", "$",    "=",    "\n"};
  std::string line;
  for (std::size_t k = fdp.ConsumeIntegralInRange<std::size_t>(0, most); k > 0; --k) {
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts));
    line += pick < std::size(kParts) ? std::string(kParts[pick]) : consume_name(fdp, 1);
  }
  return line;
}

// The number of '|' that split line into stages: those outside double quotes under the DOS
// rules (a Shift-JIS lead byte taking the byte after it), those outside the shell's quotes and
// not after a backslash under the POSIX rules.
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
    FUZZ_CHECK(s->name != nullptr && s->args != nullptr);
    for (int h = 0; h < kMappedHandles; ++h)
      FUZZ_CHECK(s->handle_map[h] >= 0 && s->handle_map[h] < kMappedHandles);
    if (s->input_file) FUZZ_CHECK(s->input_mode & kOpenRead);
    if (s->output_file) FUZZ_CHECK(s->output_mode & kOpenWrite);
  }
  FUZZ_CHECK(stages == splitting_bars(rules, line) + 1);
  release_stages(host, first);
  FUZZ_CHECK(host.live_blocks() == 0);

  // The writer's model of the reader follows any line to its end.
  LineReader reader(rules);
  for (char c : line) reader.feed(c, 1);
  reader.finish();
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

  // The shell's words: from any text; from text without quotes or backslashes exactly its runs
  // of non-blanks; and quoted words back as they were.
  const std::vector<std::string> words = split_shell_words(line);
  if (line.find_first_of("'\"\\") == std::string::npos) {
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
