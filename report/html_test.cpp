/*
 * Checks the pieces of the page one by one and then a whole page joined from them. The tests of
 * names and rows compare exact text, so a change in key order, spacing or the leading comma and
 * newline fails them. The whole-page test instead finds script elements by id with
 * page_data::element and compares their parsed JSON, where only the content counts.
 * page_data::bytes reverses html_name, which lets names be checked in both directions. The last
 * test looks at the page's fixed text alone.
 */
#include "report/html.h"

#include <gtest/gtest.h>

#include <random>

#include "compare/entries.h"
#include "report/page.h"
#include "tests/entry_records.h"
#include "tests/page_data.h"

namespace tavorin {
namespace {

// The rows cover each way a byte can fail to be UTF-8: a lone byte, a sequence cut short or broken
// off, an overlong form, a surrogate and a value past the last code point. Every byte of a
// rejected sequence is expected as its own number.
TEST(HtmlName, Utf8IsAStringAndEveryOtherByteANumber) {
  struct Row {
    std::string text;
    std::string json;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"plain.txt", R"("plain.txt")"},
      {"caf\xC3\xA9", R"("café")"},
      {"caf\xE9", R"(["caf",233])"},
      {"\xFF", "[255]"},
      {"\xE9\xE9x", R"([233,233,"x"])"},
      {"a\xC3", R"(["a",195])"},                  // a sequence cut short
      {"\xC0\xAF", "[192,175]"},                  // an overlong '/'
      {"\xED\xA0\x80z", R"([237,160,128,"z"])"},  // a surrogate's form
      {"\xF4\x90\x80\x80", "[244,144,128,128]"},  // past U+10FFFF
      {"x\xE2\x82y", R"(["x",226,130,"y"])"},
  };
  for (const Row& row : rows) {
    const Json name = html_name(row.text);
    EXPECT_EQ(name.dump(), row.json) << row.json;
    EXPECT_EQ(page_data::bytes(name), row.text) << row.json;
  }
  // Any bytes at all come back.
  std::mt19937 random(7);
  // The fixed seed gives the same texts on every run. Lengths go from 0 to 11, so empty text and
  // sequences cut off at the end can both turn up.
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 12, '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    EXPECT_EQ(page_data::bytes(html_name(text)), text);
  }
}

TEST(ScriptSafe, NothingThatEndsOrChangesTheElementStaysRaw) {
  struct Row {
    std::string json, safe;
  };
  const Row rows[] = {
      {R"("</script><script>x=1</script>")",
       R"("\u003c/script\u003e\u003cscript\u003ex=1\u003c/script\u003e")"},
      {R"("<!--")", R"("\u003c!--")"},
      {R"("a&amp;b")", R"("a\u0026amp;b")"},
      {"\"\xE2\x80\xA8\xE2\x80\xA9\"", R"("\u2028\u2029")"},
      {"\"\xE2\x80\xA7 \xC3\xA9\"", "\"\xE2\x80\xA7 \xC3\xA9\""},  // U+2027 and others stay
  };
  for (const Row& row : rows) {
    EXPECT_EQ(script_safe(row.json), row.safe);
    // The escapes may change only the spelling: parsed, both texts must give the same value.
    EXPECT_EQ(Json::parse(script_safe(row.json)), Json::parse(row.json));
  }
}

constexpr std::uint16_t kFile = kModeFile | kModeReadable;

TEST(HtmlRows, EntriesWithTheirSides) {
  EntryRecords e;
  const DirEntry* file = e.make("main.c", 414, 1677775552, kFile);
  // The 4096 must not reach the page; the expected side holds 0.
  const DirEntry* dir = e.make("docs", 4096, 1704798670, kModeDirectory | kModeReadable);
  // The size 5 expected for this link equals the byte length of its target, "../t\xE9".
  const DirEntry* link = e.link("to", "../t\xE9", 1600000000);
  const DirEntry* other = e.make("fifo", 5, 1600000000, kModeSpecial | kModeReadable);
  // A script could hold 2^60 exactly, being a power of two, but the rule goes by magnitude alone,
  // so a string is expected.
  const DirEntry* huge = e.make("huge", std::int64_t{1} << 60, kNoTimeStamp, kFile);
  struct Row {
    EntryState state;
    const DirEntry *left, *right;
    std::string row;
  };
  const Row rows[] = {
      {EntryState::Differ, file, file, R"(["main.c",2,[414,1677775552],[414,1677775552]])"},
      {EntryState::Right, nullptr, dir, R"(["docs",1,null,[0,1704798670,1]])"},
      {EntryState::Left, link, nullptr, R"(["to",0,[5,1600000000,2,["../t",233]],null])"},
      {EntryState::Same, other, other, R"(["fifo",3,[5,1600000000,3],[5,1600000000,3]])"},
      // Past 2^53 a script's number would round: a string; a time unknown is null.
      {EntryState::Left, huge, nullptr, R"(["huge",0,["1152921504606846976",null],null])"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(html_entry_row(row.state, row.left, row.right, false), ",\n" + row.row);
}

// Each row gives the step between two full paths. In the pair with "a</script>" the '/' of the tag
// splits the name, so "a<" and "script>" are two shared components and only "b" is left to go up
// from: "u" is 1.
TEST(HtmlRows, DirectoryRowsStepFromTheRowBefore) {
  struct Row {
    std::string from, to;
    bool first;
    std::string row;
  };
  const Row rows[] = {
      {"", "", true, "\n{\"d\":[]}"},
      {"", "lib/x\xE9", false, ",\n{\"d\":[\"lib\",[\"x\",233]]}"},
      {"a/b/c", "a/d", false, ",\n{\"u\":2,\"d\":[\"d\"]}"},
      {"a/b", "a/b/c/d", false, ",\n{\"d\":[\"c\",\"d\"]}"},
      {"ab/c", "a/c", false, ",\n{\"u\":2,\"d\":[\"a\",\"c\"]}"},  // components, not bytes
      {"a</script>/b", "a</script>/c", false, ",\n{\"u\":1,\"d\":[\"c\"]}"},
      {"", "a</script>", false, ",\n{\"d\":[\"a\\u003c\",\"script\\u003e\"]}"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(html_directory_row(row.from, row.to, row.first, false), row.row) << row.to;
  // For a terminal, nothing past ASCII.
  EXPECT_EQ(html_directory_row("", "\xC3\xA9", false, true), ",\n{\"d\":[\"\\u00e9\"]}");
}

// The whole page of a small run, as the listing writes it.
TEST(HtmlPage, OnePageWhoseDataIsJsonInItsOwnElements) {
  EntryRecords records;
  // Written raw, the second word would end its script element early and the count of elements
  // below would change.
  const std::string words[] = {"-r", "--exclude=</script><b>"};
  PageHead head;
  head.version = "tavorin ver. 9";
  head.dir1 = "a<";
  head.dir2 = "b\xFF";
  // The head only refers to the words, so the array must live until html_page_start has read it.
  head.words = words;
  head.recursive = true;
  std::string page = html_page_start(head, false);
  page += html_directory_row("", "", true, false);
  page +=
      html_entry_row(EntryState::Left, records.make("<img src=x>", 1, 0, kFile), nullptr, false);
  // The row before belongs to the operands themselves, so from is "" and the row has no "u".
  page += html_directory_row("", "sub", false, false);
  page += html_entry_row(EntryState::Right, nullptr, records.make("x", 2, 0, kFile), false);
  // The tally is independent of the rows written: 7 same names are counted although no row shows
  // one. differ is left at its default, which the end data must show as 0.
  Tally tally;
  tally.left = 1;
  tally.right = 1;
  tally.same = 7;
  page += html_page_end(tally, 2);

  // Its four script elements and nothing else that could be one.
  std::size_t scripts = 0;
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 4u);
  auto data = [&](const std::string& id) { return Json::parse(page_data::element(page, id)); };
  const Json start = data("report-head");
  EXPECT_EQ(start["roots"], Json::parse(R"(["a<",["b",255]])"));
  EXPECT_EQ(start["words"], Json::parse(R"(["-r","--exclude=</script><b>"])"));
  EXPECT_EQ(start["recursive"], true);
  EXPECT_EQ(start["content"], false);
  // time was never set above, so this checks the default of PageHead.
  EXPECT_EQ(start["time"], true);
  // That this parses at all shows that the bracket from the start, the commas of the rows and the
  // bracket from the end fit together into one array.
  EXPECT_EQ(
      data("report-rows"),
      Json::parse(R"([{"d":[]},["<img src=x>",0,[1,0],null],{"d":["sub"]},["x",1,null,[2,0]]])"));
  EXPECT_EQ(data("report-end"),
            Json::parse(R"({"tally":{"left":1,"right":1,"differ":0,"same":7},"unreadable":2})"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

// The page's own text is ASCII, so that a terminal shows it as it is, and its script and style
// run only by the digests its policy names.
TEST(HtmlPage, ThePageItselfIsAsciiAndNamesItsScriptByDigest) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
  // the comparison.
  for (std::string_view piece : {page::kStart, page::kAfterHead, page::kAfterRows, page::kEnd})
    for (char c : piece) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);
  EXPECT_NE(page::kStart.find("default-src 'none'; script-src 'sha256-"), std::string_view::npos);
  EXPECT_NE(page::kStart.find("style-src 'sha256-"), std::string_view::npos);
  // Rules out keywords such as 'unsafe-inline', which would let script or style run without a
  // matching digest.
  EXPECT_EQ(page::kStart.find("unsafe"), std::string_view::npos);
  // html_page_end puts its data directly before this piece, which must therefore first close the
  // data's element and then open the one for the script.
  EXPECT_TRUE(page::kEnd.starts_with("</script>\n<script>"));
}

}  // namespace
}  // namespace tavorin
