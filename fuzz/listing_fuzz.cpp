// Fuzzes the display width, the padding helpers and the listing formatter under both rule sets:
// awkward names and texts, any size and time stamp, and sequences of reported pairs, some of
// them with standard output failing.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compare/timestamp.h"
#include "fuzz/support.h"
#include "host/calendar.h"
#include "host/testing/fake_host.h"
#include "report/listing.h"
#include "report/width.h"
#include "tests/entry_records.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::chars;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::rarely;

constexpr std::size_t kSide = 39;  // columns of one side of an entry line

// Records made as read_directory makes them: the fields, then the name and a zero.
class Records {
 public:
  const DirEntry* make(std::string_view name, std::int64_t size, std::int64_t time, bool dir) {
    return records_.make(name, size, time, (dir ? kModeDirectory : kModeFile) | kModeReadable);
  }

 private:
  EntryRecords records_;
};

// Sizes near the field's width and the extremes, or any.
std::int64_t consume_size(FuzzedDataProvider& fdp) {
  constexpr std::int64_t kSizes[] = {0,
                                     1,
                                     9999999,
                                     10000000,
                                     -1,
                                     -999999,
                                     -1000000,
                                     std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min()};
  if (fdp.ConsumeBool()) return kSizes[fdp.ConsumeIntegralInRange<std::size_t>(0, 8)];
  return fdp.ConsumeIntegral<std::int64_t>();
}

// No time stamp, one inside the span of 4-digit years, or any.
std::int64_t consume_time(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange(0, 3)) {
    case 0: return kNoTimeStamp;
    case 1: return fdp.ConsumeIntegral<std::int64_t>();
    default: return fdp.ConsumeIntegralInRange<std::int64_t>(-62167219200, 253402300799);
  }
}

void check_width(const Rules& rules, std::string_view text, std::size_t width) {
  const std::size_t columns = display_width(rules, text);
  if (rules.columns_are_bytes) FUZZ_CHECK(columns == text.size());
  // A character takes at most two columns and no fewer bytes than columns.
  FUZZ_CHECK(columns <= text.size());
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) FUZZ_CHECK(columns == text.size());
  // Widths add up across a character boundary.
  const auto walk = chars(rules, text);
  if (!walk.empty()) {
    const std::size_t cut = walk[width % walk.size()].offset;
    FUZZ_CHECK(display_width(rules, text.substr(0, cut)) + display_width(rules, text.substr(cut)) ==
               columns);
  }
  // Padding gives exactly the width, or the text whole when it is wider.
  const std::string left = pad_left(rules, text, width), right = pad_right(rules, text, width);
  const std::size_t padded = columns < width ? width : columns;
  FUZZ_CHECK(display_width(rules, left) == padded && display_width(rules, right) == padded);
  const std::size_t blanks = left.size() - text.size();
  FUZZ_CHECK(left.size() >= text.size() && left.substr(blanks) == text &&
             left.find_first_not_of(' ') >= blanks);
  FUZZ_CHECK(right.size() == left.size() && right.substr(0, text.size()) == text &&
             right.find_first_not_of(' ', text.size()) == std::string::npos);
}

// terminal_safe: no control character left (and under UTF-8 no ill-formed byte), the width
// kept, and nothing more to replace the second time.
void check_terminal_safe(const Rules& rules, std::string_view text) {
  const std::string safe = terminal_safe(rules, text);
  FUZZ_CHECK(display_width(rules, safe) == display_width(rules, text));
  FUZZ_CHECK(terminal_safe(rules, safe) == safe);
  for (const auto& c : chars(rules, safe)) {
    const unsigned char b = static_cast<unsigned char>(safe[c.offset]);
    if (c.length == 1) {
      FUZZ_CHECK(b >= 0x20 && b != 0x7F);
      if (rules.charset == Charset::Utf8) FUZZ_CHECK(b < 0x80);
    } else if (rules.charset == Charset::Utf8 && b == 0xC2) {
      FUZZ_CHECK(static_cast<unsigned char>(safe[c.offset + 1]) >= 0xA0);
    }
  }
  // Bytes that are no control stay as they are: pure printable ASCII passes unchanged.
  bool printable = true;
  for (char ch : text) printable = printable && ch >= 0x20 && ch < 0x7F;
  if (printable) FUZZ_CHECK(safe == text);
}

// The calendar the fake host's local time uses: fields in range for any second, and back to
// the same second while the year fits its field; any fields convert (normalised) without
// overflow.
void check_calendar(std::int64_t t, const LocalTime& any) {
  const LocalTime f = utc_fields(t);
  FUZZ_CHECK(f.month >= 0 && f.month <= 11 && f.day >= 1 && f.day <= 31);
  FUZZ_CHECK(f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
             f.second <= 59);
  if (t > -(std::int64_t{1} << 55) && t < (std::int64_t{1} << 55)) FUZZ_CHECK(utc_seconds(f) == t);
  (void)utc_seconds(any);
}

// Two decimal digits, or a blank and one.
int two_digits(std::string_view s, bool blank_allowed) {
  FUZZ_CHECK(s.size() == 2 && s[1] >= '0' && s[1] <= '9');
  FUZZ_CHECK((s[0] >= '0' && s[0] <= '9') || (blank_allowed && s[0] == ' '));
  return (s[0] == ' ' ? 0 : s[0] - '0') * 10 + (s[1] - '0');
}

// format_entry: the name right-aligned in 12 columns, the size or "<dir>" in at least eight,
// the date and time (or their placeholder) in the last nineteen.
void check_entry(Run& run, const DirEntry& e, bool time_fails) {
  const Rules& rules = run.rules;
  const std::string text = format_entry(run, e);
  const std::string name = pad_left(
      rules, run.report.terminal ? terminal_safe(rules, e.name_view()) : std::string(e.name_view()),
      12);
  FUZZ_CHECK(text.size() >= name.size() + 8 + 19 && text.compare(0, name.size(), name) == 0);
  const std::string_view time = std::string_view(text).substr(text.size() - 19);
  const std::string_view size =
      std::string_view(text).substr(name.size(), text.size() - 19 - name.size());
  if (entry_is_directory(e)) {
    FUZZ_CHECK(size == "   <dir>");
  } else {
    FUZZ_CHECK(size[0] == ' ' &&
               std::to_string(e.size) == size.substr(size.find_first_not_of(' ')));
    FUZZ_CHECK(size.size() == 8 || size.find_first_not_of(' ') == 1);
  }
  if (display_width(rules, e.name_view()) <= 12 && size.size() == 8)
    FUZZ_CHECK(display_width(rules, text) == kSide);
  if (e.time_stamp == kNoTimeStamp || time_fails) {
    FUZZ_CHECK(time == " --- -- -- --:--:--");
    return;
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalTime f = utc_fields(e.time_stamp);
  FUZZ_CHECK(time[0] == ' ' && time.substr(1, 3) == kMonths[f.month] && time[4] == ' ');
  FUZZ_CHECK(two_digits(time.substr(5, 2), true) == f.day && time[7] == ' ');
  FUZZ_CHECK(two_digits(time.substr(8, 2), true) == ((f.year % 100) + 100) % 100);
  FUZZ_CHECK(time[10] == ' ' && time[13] == ':' && time[16] == ':');
  FUZZ_CHECK(two_digits(time.substr(11, 2), false) == f.hour);
  FUZZ_CHECK(two_digits(time.substr(14, 2), false) == f.minute);
  FUZZ_CHECK(two_digits(time.substr(17, 2), false) == f.second);
}

// A run of report_pair calls over a few directory pairs: each call adds nothing (dropped under
// -S) or its line, after a header (and a blank line before every header but the first).
void check_reports(FuzzedDataProvider& fdp, const Rules& rules, Records& records) {
  FakeHost host(rules);
  Run run(host);
  run.report.terminal = fdp.ConsumeBool();
  run.options.same_only = fdp.ConsumeBool();
  run.options.print_same = fdp.ConsumeBool();
  const bool output_fails = rarely(fdp, 4);
  host.reader_gone_on_failure = fdp.ConsumeBool();
  if (output_fails) host.fail(FakeHost::Service::WriteOutput, fdp.ConsumeIntegralInRange(1, 4));
  const std::string dir1 = consume_name(fdp, 8), dir2 = consume_name(fdp, 8);
  bool first = true;
  try {
    for (int pairs = fdp.ConsumeIntegralInRange(0, 8); pairs > 0; --pairs) {
      if (fdp.ConsumeBool()) run.report.header_pending = true;
      const bool pending = run.report.header_pending;
      const int sides = fdp.ConsumeIntegralInRange(1, 3);
      const DirEntry* e1 = nullptr;
      const DirEntry* e2 = nullptr;
      if (sides & 1)
        e1 = records.make(consume_name(fdp, 6), consume_size(fdp), consume_time(fdp),
                          fdp.ConsumeBool());
      if (sides & 2)
        e2 = records.make(consume_name(fdp, 6), consume_size(fdp), consume_time(fdp),
                          fdp.ConsumeBool());
      const char mark = " #="[fdp.ConsumeIntegralInRange(0, 2)];
      const std::string before = host.out;
      report_pair(run, dir1, dir2, e1, e2, mark);
      const std::string added = host.out.substr(before.size());
      FUZZ_CHECK(host.out.compare(0, before.size(), before) == 0);
      if (run.options.same_only && mark != '=') {
        FUZZ_CHECK(added.empty() && run.report.header_pending == pending);
        continue;
      }
      std::string expected;
      if (pending) {
        const std::string shown1 = run.report.terminal ? terminal_safe(rules, dir1) : dir1;
        const std::string shown2 = run.report.terminal ? terminal_safe(rules, dir2) : dir2;
        expected = (first ? "" : "\n") + format_header(rules, shown1, shown2);
      }
      expected += e1 ? format_entry(run, *e1) + mark : std::string(kSide + 1, ' ');
      if (e2) expected += format_entry(run, *e2);
      FUZZ_CHECK(added == expected + "\n" && !run.report.header_pending);
      if (pending) first = false;
    }
    FUZZ_CHECK(!host.output_failure().failed);
  } catch (const FakeExit& e) {
    // Only a failed write ends a run here, with status 1 and, unless the reader has gone, the
    // reason on standard error.
    FUZZ_CHECK(output_fails && host.output_failure().failed && e.status == 1);
    if (host.reader_gone_on_failure)
      FUZZ_CHECK(host.err.empty());
    else
      FUZZ_CHECK(host.err == "tavorin: write error: No space left on device\n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string text = consume_name(fdp, 24);
  const std::size_t width = fdp.ConsumeIntegralInRange<std::size_t>(0, 48);
  const std::string other = consume_name(fdp, 24);
  const std::int64_t entry_size = consume_size(fdp), entry_time = consume_time(fdp);
  const bool dir = fdp.ConsumeBool(), time_fails = rarely(fdp, 8);
  LocalTime any;
  for (int* field : {&any.second, &any.minute, &any.hour, &any.day, &any.month, &any.year})
    *field = fdp.ConsumeIntegral<int>();
  check_calendar(entry_time, any);
  Records records;
  const DirEntry* entry = records.make(text, entry_size, entry_time, dir);
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    check_width(*rules, text, width);
    check_terminal_safe(*rules, text);
    FakeHost host(*rules);
    if (time_fails) host.fail(FakeHost::Service::LocalTime, 1, true);
    Run run(host);
    for (bool terminal : {false, true}) {
      run.report.terminal = terminal;
      check_entry(run, *entry, time_fails);
    }
    const std::string header = format_header(*rules, text, other);
    const std::size_t w1 = display_width(*rules, text), w2 = display_width(*rules, other);
    FUZZ_CHECK(header.back() == '\n' &&
               display_width(*rules, header) == std::max(w1, kSide) + 1 + std::max(w2, kSide) + 1);
  }
  std::vector<std::uint8_t> rest = fdp.ConsumeRemainingBytes<std::uint8_t>();
  for (const Rules* rules : {&kDosRules, &kPosixRules}) {
    FuzzedDataProvider reports(rest.data(), rest.size());
    check_reports(reports, *rules, records);
  }
  return 0;
}
