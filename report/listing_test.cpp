/*
 * Checks the text that report_pair, format_entry and format_header produce. A Listing bundles a
 * fake host, a Run on it and a maker of records; a test builds entries, sets fields of run.options
 * or run.report where it needs to, reports pairs, and reads everything emitted so far from
 * host.out. A new Run has its first header due, so the first pair that is not dropped brings the
 * directory line with it. The expected columns follow from a side of 39: 12 for the name, 8 for
 * the size and 19 for the date and time.
 */
#include "report/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/timestamp.h"
#include "host/testing/fake_host.h"
#include "report/width.h"
#include "tests/entry_records.h"

namespace tavorin {
namespace {

using Service = FakeHost::Service;

// A run on a fake host (local time is UTC) and the records its tests report.
class Listing {
 public:
  explicit Listing(const Rules& rules = kDosRules) : host(rules), run(host) {}

  // Calendar seconds of a local date and time.
  std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
    // LocalTime counts years from 1900 and months from 0, so March 1993 is stored as year 93,
    // month 2.
    LocalTime t;
    t.year = year - 1900;
    t.month = month - 1;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return *host.make_time(t);
  }

  const DirEntry* file(std::string_view name, std::int64_t size, std::int64_t time) {
    return make(name, size, time, kModeFile | kModeReadable | kModeWritable);
  }
  // The size is there to show that it is ignored: format_size prints "<dir>" for a directory
  // whatever its size.
  const DirEntry* dir(std::string_view name, std::int64_t time, std::int64_t size = 0) {
    return make(name, size, time, kModeDirectory | kModeReadable);
  }

  // The mark is the caller's claim. report_pair does not compare the entries, so a test can give
  // one pair any mark.
  void report(const DirEntry* e1, const DirEntry* e2, char mark, const std::string& dir1 = "src",
              const std::string& dir2 = "b:/src") {
    report_pair(run, dir1, dir2, e1, e2, mark);
  }

  // host must stay declared before run: members are built in declaration order, and run is built
  // from host.
  FakeHost host;
  Run run;

 private:
  const DirEntry* make(std::string_view name, std::int64_t size, std::int64_t time,
                       std::uint16_t mode) {
    return records_.make(name, size, time, mode);
  }
  EntryRecords records_;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST(ReportPair, PrintsTheListingLayout) {
  Listing l;
  l.report(l.file("main.c", 734, l.at(1993, 3, 5, 14, 3, 8)),
           l.file("main.c", 740, l.at(1993, 3, 6, 9, 15, 0)), '#');
  // With no right side the line still carries its blank mark, hence the space before the newline
  // in the expected text.
  l.report(l.file("old.txt", 17, l.at(1992, 12, 24, 8, 0, 0)), nullptr, ' ');
  // With no left side, 40 blanks stand for its 39 columns and the mark; 9 more pad "obj" to 12.
  l.report(nullptr, l.dir("obj", l.at(1993, 1, 2, 10, 20, 30)), ' ');
  // The year is printed modulo 100 in two columns without a leading zero, so 2003 shows as " 3".
  const DirEntry* readme = l.file("readme.txt", 512, l.at(2003, 7, 1, 0, 0, 2));
  l.report(readme, readme, '=');
  EXPECT_EQ(
      l.host.out,
      "src" + blanks(37) + "b:/src" + blanks(33) +
          "\n"
          "      main.c     734 Mar  5 93 14:03:08#      main.c     740 Mar  6 93 09:15:00\n"
          "     old.txt      17 Dec 24 92 08:00:00 \n"
          "                                                 obj   <dir> Jan  2 93 10:20:30\n"
          "  readme.txt     512 Jul  1  3 00:00:02=  readme.txt     512 Jul  1  3 00:00:02\n");
}

// With colour, the marks '#' and '=' and the names of one-sided entries are wrapped in escape
// sequences, which take no columns: stripped of them, the lines are the plain listing's. The
// blank mark, the names of two-sided entries and the header stay plain.
TEST(ReportPair, ColourWrapsMarksAndOneSidedNamesOnly) {
  const auto report_all = [](Listing& l) {
    const DirEntry* f = l.file("main.c", 7, 0);
    const DirEntry* g = l.file("main.c", 9, 0);
    l.report(f, g, '#');
    l.report(f, g, '=');
    l.report(f, g, ' ');
    l.report(l.file("old.txt", 1, 0), nullptr, ' ');
    l.report(nullptr, l.dir("new", 0), ' ');
    l.report(l.file("\x1b[2J", 1, 0), nullptr, ' ');  // a hostile name: '?' on a terminal
  };
  Listing plain, coloured;
  // Both runs need terminal set. The name's own ESC then becomes '?' before any colour is added,
  // so the only ESC bytes left for the loop below to strip are those of the colours.
  plain.run.report.terminal = coloured.run.report.terminal = true;
  coloured.run.report.colour = true;
  report_all(plain);
  report_all(coloured);
  const std::string side = "      main.c       7 Jan  1 70 00:00:00";
  const std::string other = "      main.c       9 Jan  1 70 00:00:00";
  const std::string header = "src" + blanks(37) + "b:/src" + blanks(33) + "\n";
  EXPECT_EQ(coloured.host.out,
            header + side + "\x1b[1;33m#\x1b[0m" + other + "\n" +  //
                side + "\x1b[36m=\x1b[0m" + other + "\n" +         //
                side + " " + other + "\n" +                        //
                blanks(5) + "\x1b[31mold.txt\x1b[0m       1 Jan  1 70 00:00:00 \n" + blanks(40) +
                blanks(9) + "\x1b[32mnew\x1b[0m   <dir> Jan  1 70 00:00:00\n" + blanks(8) +
                "\x1b[31m?[2J\x1b[0m" + "       1 Jan  1 70 00:00:00 \n");
  std::string stripped = coloured.host.out;
  // Each colour sequence ends at its first 'm', so erasing from ESC through that 'm' removes
  // exactly one sequence per turn.
  for (std::size_t at; (at = stripped.find('\x1b')) != std::string::npos;)
    stripped.erase(at, stripped.find('m', at) - at + 1);
  EXPECT_EQ(stripped, plain.host.out);
}

TEST(ReportPair, OneBlankLineBetweenPairsNoneBeforeTheFirst) {
  Listing l;
  const DirEntry* f = l.file("f", 1, 0);
  l.report(f, nullptr, ' ', "a", "b");
  l.report(f, nullptr, ' ', "a", "b");
  // Set by hand here, as PairReporter::directory_pair does on a walk. The flag alone makes a
  // header due; new directory names passed to report_pair would not.
  l.run.report.header_pending = true;
  l.report(nullptr, f, ' ', "a/s", "b/s");
  const std::string line = blanks(11) + "f       1 Jan  1 70 00:00:00";
  EXPECT_EQ(l.host.out, "a" + blanks(39) + "b" + blanks(38) + "\n" + line + " \n" + line + " \n" +
                            "\n" + "a/s" + blanks(37) + "b/s" + blanks(36) + "\n" + blanks(40) +
                            line + "\n");
}

TEST(ReportPair, SameOnlyDropsOtherMarksAndTheirHeader) {
  Listing l;
  l.run.options.same_only = true;
  const DirEntry* f = l.file("f", 1, 0);
  l.report(f, nullptr, ' ');
  l.report(nullptr, f, ' ');
  l.report(f, f, '#');
  EXPECT_EQ(l.host.out, "");
  // Dropped pairs return before the header is touched, so it stays due and comes out with the
  // first '=' pair.
  EXPECT_TRUE(l.run.report.header_pending);
  l.report(f, f, '=');
  const std::string side = blanks(11) + "f       1 Jan  1 70 00:00:00";
  EXPECT_EQ(l.host.out,
            "src" + blanks(37) + "b:/src" + blanks(33) + "\n" + side + "=" + side + "\n");
}

TEST(FormatEntry, Fields) {
  Listing l;
  struct Row {
    const DirEntry* entry;
    const char* text;
  };
  // The rows take the edges of each field. Year 1850 is stored as -50, and format_time adds 100 to
  // the negative remainder to get 50. Name and size widths are minimums: a 13-byte name or a size
  // of 8 or 10 digits is written whole and pushes the rest of the line to the right.
  const Row rows[] = {
      {l.file("a", 0, l.at(1999, 1, 5, 8, 0, 0)), "           a       0 Jan  5 99 08:00:00"},
      {l.file("b", 1, l.at(2000, 12, 31, 23, 59, 59)), "           b       1 Dec 31  0 23:59:59"},
      {l.file("c", 2, l.at(1850, 6, 15, 12, 30, 0)), "           c       2 Jun 15 50 12:30:00"},
      {l.dir("d", 0, 4096), "           d   <dir> Jan  1 70 00:00:00"},
      {l.file("long-name.txt", 12345678, 0), "long-name.txt 12345678 Jan  1 70 00:00:00"},
      {l.file("big", std::int64_t{5} << 30, 0), "         big 5368709120 Jan  1 70 00:00:00"},
      {l.file("none", 3, kNoTimeStamp), "        none       3 --- -- -- --:--:--"},
  };
  for (const Row& row : rows) EXPECT_EQ(format_entry(l.run, *row.entry), row.text);
  EXPECT_EQ(l.host.calls(Service::LocalTime), 6);  // not asked for kNoTimeStamp
}

TEST(FormatEntry, PlaceholderWhenLocalTimeFails) {
  Listing l;
  // The stamp 0 is a real time, so the host is asked; its failure leaves no local time and gives
  // the same placeholder as kNoTimeStamp.
  l.host.fail(Service::LocalTime);
  EXPECT_EQ(format_entry(l.run, *l.file("x", 5, 0)), "           x       5 --- -- -- --:--:--");
}

TEST(FormatHeader, PadsEachDirectoryTo39ColumnsAndNeverCuts) {
  const std::string long_dir(45, 'p');
  EXPECT_EQ(format_header(kDosRules, "src", "b:/src"),
            "src" + blanks(37) + "b:/src" + blanks(33) + "\n");
  // 45 columns exceed 39, so pad_right adds nothing and only the separating space stands between
  // the two paths.
  EXPECT_EQ(format_header(kDosRules, long_dir, "x"), long_dir + " x" + blanks(38) + "\n");
  // The path is 11 bytes but 9 columns, as each of the two wide characters takes 2; 30 blanks of
  // padding and the separator make 31.
  EXPECT_EQ(format_header(kPosixRules, "/tmp/日本", "/b"),
            "/tmp/日本" + blanks(31) + "/b" + blanks(37) + "\n");
}

TEST(FormatEntry, NamesAlignByColumnsUnderPosixAndByBytesUnderDos) {
  Listing posix(kPosixRules);
  // These take 10, 4, 3 and 5 columns; the combining accent U+0301 adds none.
  for (const char* name : {"日本語.txt", "café", "e\u0301te", "plain"}) {
    const std::string text = format_entry(posix.run, *posix.file(name, 1, 0));
    EXPECT_EQ(display_width(kPosixRules, text), 39u) << name;
    // The last 27 bytes are the size field (8) and the time field (19), both ASCII, so cutting by
    // bytes is sound here.
    EXPECT_EQ(text.substr(text.size() - 27), "       1 Jan  1 70 00:00:00") << name;
  }
  // 13 bytes hold 12 columns, because the accented letter takes two bytes.
  EXPECT_EQ(format_entry(posix.run, *posix.file("café", 1, 0)).substr(0, 13), blanks(8) + "café");
  Listing dos(kDosRules);
  // A Shift-JIS name of 8 bytes takes 8 columns.
  EXPECT_EQ(format_entry(dos.run, *dos.file("\x93\xfa\x96\x7b.txt", 1, 0)).substr(0, 12),
            blanks(4) + "\x93\xfa\x96\x7b.txt");
}

// On a terminal a hostile name cannot reach the screen raw; into a file or pipe it stays byte
// for byte. Either way the columns stay aligned.
TEST(ListingOnTerminal, ControlBytesInNamesAndPathsShowAsQuestionMarks) {
  // Each control byte is replaced by one '?', and a raw one, the lone 9B included, also counts as
  // one column. The same padding therefore fits both passes: 2 blanks before the 10-column name, 9
  // before the 3-column one.
  for (bool terminal : {false, true}) {
    Listing l(kPosixRules);
    l.run.report.terminal = terminal;
    l.report(l.file("\x1b]0;owned\x07", 3, 0), l.file("ok\x9b", 3, 0), ' ', "d\x1b[1m", "e");
    const std::string want_name = terminal ? "?]0;owned?" : "\x1b]0;owned\x07";
    const std::string want_path = terminal ? "d?[1m" : "d\x1b[1m";
    const std::string want_other = terminal ? "ok?" : "ok\x9b";
    EXPECT_EQ(l.host.out, want_path + std::string(34, ' ') + " e" + std::string(38, ' ') + "\n" +
                              "  " + want_name + "       3 Jan  1 70 00:00:00 " +
                              std::string(9, ' ') + want_other + "       3 Jan  1 70 00:00:00\n")
        << terminal;
  }
}

}  // namespace
}  // namespace tavorin
