/*
 * Checks that the manifest reader accepts what the writer's functions make and refuses malformed
 * text with an error that names the line. The texts are built from whole lines, by the writer or
 * by small JSON helpers, and go through read_all, which feeds a fresh reader line by line and
 * returns its first error or the verdict of its finish. The tests cover a round trip, Windows line
 * ends and name order, a table of errors, the JSON forms a line may take, and the order of
 * directories.
 */
#include "compare/manifest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/digest.h"

namespace tavorin {
namespace {

// The error of reading text line by line to its end ("" when it is a manifest), and the
// records read.
std::string read_all(std::string_view text, std::vector<ManifestRecord>* records = nullptr) {
  // A new reader for each text, since it carries the line count and the place in the walk from one
  // line to the next.
  ManifestReader reader;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last piece without a newline is passed on as a line like any other; start then lies past
    // the end of the text and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    ManifestRecord record;
    if (std::string e = reader.read(text.substr(start, end - start), record); !e.empty()) return e;
    if (records && reader.line() > 1) records->push_back(record);
    start = end + 1;
  }
  // Lines that are each well formed may still break off too early; finish reports that, and also a
  // text with no lines.
  return reader.finish();
}

// An entry with fixed time and mode, so that a test sets only what it is about; digest, id and
// target are left for the caller to fill.
ManifestEntry entry(std::string path, ManifestType type, std::int64_t size = 0) {
  ManifestEntry e;
  e.path = std::move(path);
  e.type = type;
  e.size = size;
  e.time = 1700000000;
  e.time_ns = 123456789;
  e.mode = 0644;
  return e;
}

// A manifest written by the writer's functions is read back as it was written: every kind of
// line, names that are not UTF-8, a file that could not be read, a time that is not known.
TEST(Manifest, WhatIsWrittenReadsBack) {
  ManifestHeader header;
  header.rules = "posix";
  // The byte e9 alone is not valid UTF-8, so the root cannot be written as plain JSON text.
  header.root = "/home/me/caf\xe9";
  header.digest = std::string(kSha256);
  header.id = {2049, 7, true};
  ManifestEntry a = entry("a b\n\"c\"", ManifestType::File, 12);
  // 32 bytes, the length of a SHA-256 digest, in raw form rather than as hexadecimal digits.
  a.digest = std::string(32, '\x5a');
  ManifestEntry gone = entry("gone", ManifestType::File, 3);  // its digest could not be made
  ManifestEntry lib = entry("lib", ManifestType::Directory);
  lib.mode = 0755;
  lib.id = {2049, 8, true};
  ManifestEntry link = entry("to", ManifestType::Link, 5);
  link.target = "../x\xff";
  // No mode and no time: the reader must give back that they are not known, and not a zero in
  // their place.
  link.mode.reset();
  link.time = kNoTimeStamp;
  link.time_ns = 0;
  ManifestEntry odd = entry("lib/\xff\xfe", ManifestType::Other);
  // Lines in the order the reader demands: the root's directory line, its entries sorted by bytes,
  // then lib with its own. The end line counts 5 entries, which are a, gone, lib, to and the one
  // in lib; the trouble line is not counted.
  std::string text = manifest_header_line(header) + manifest_directory_line("") +
                     manifest_entry_line(header, a) + manifest_entry_line(header, gone) +
                     manifest_entry_line(header, lib) + manifest_trouble_line("secret", "Denied") +
                     manifest_entry_line(header, link) + manifest_directory_line("lib") +
                     manifest_entry_line(header, odd) + manifest_end_line(5);
  // The exact header is pinned. A root that is not UTF-8 is written twice, as text with a
  // replacement character and as its bytes in base64 under root_bytes.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            R"({"tavorin_manifest":1,"rules":"posix","root":"/home/me/caf�",)"
            R"("root_bytes":"L2hvbWUvbWUvY2Fm6Q==","digest":"sha256","id":[2049,7]})"
            "\n");
  // A file without a digest, in a manifest whose header names an algorithm, must say so with null;
  // leaving the key out is an error, as a row of ErrorsNameTheLine shows.
  EXPECT_NE(text.find(R"({"path":"gone","type":"file","size":3,"time":1700000000,)"
                      R"("time_ns":123456789,"mode":"0644","digest":null})"),
            std::string::npos);
  std::vector<ManifestRecord> records;
  ASSERT_EQ(read_all(text, &records), "");
  // Two directory lines, five entries, one trouble and the end. This is an ASSERT because the
  // lines below index into records.
  ASSERT_EQ(records.size(), 9u);
  using K = ManifestRecord::Kind;
  const K kinds[] = {K::Directory, K::Entry,     K::Entry, K::Entry, K::Trouble,
                     K::Entry,     K::Directory, K::Entry, K::End};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(records[i].kind, kinds[i]) << i;
  const ManifestEntry& read_a = records[1].entry;
  EXPECT_EQ(read_a.path, a.path);
  EXPECT_EQ(read_a.size, 12);
  EXPECT_EQ(read_a.time, 1700000000);
  EXPECT_EQ(read_a.time_ns, 123456789u);
  EXPECT_EQ(read_a.mode, 0644u);
  EXPECT_EQ(read_a.digest, a.digest);
  // records[2] is gone, whose null digest must read as no value rather than as an empty text.
  EXPECT_FALSE(records[2].entry.digest);
  EXPECT_EQ(records[3].entry.id, lib.id);
  EXPECT_EQ(records[4].entry.path, "secret");
  EXPECT_EQ(records[4].reason, "Denied");
  EXPECT_EQ(records[5].entry.target, "../x\xff");
  EXPECT_EQ(records[5].entry.time, kNoTimeStamp);
  EXPECT_FALSE(records[5].entry.mode);
  EXPECT_EQ(records[7].entry.path, "lib/\xff\xfe");
  EXPECT_EQ(records[7].entry.type, ManifestType::Other);
  // For the end record, count holds the number its line gave.
  EXPECT_EQ(records[8].count, 5u);
}

// A manifest written on Windows reaches a POSIX machine with CR LF line ends; its names of
// one directory sort by their folded forms, two of one form in either order.
TEST(Manifest, LineEndsAndTheWritersOrder) {
  // read_all splits at the newline alone, so each line reaches the reader with its CR still on it.
  // Under the windows rules B and b fold to one form and may follow each other; under posix, B
  // after a is refused, as a row of the next test shows.
  const std::string dos =
      "{\"tavorin_manifest\":1,\"rules\":\"windows\",\"root\":\"c:/x\"}\r\n"
      "{\"dir\":\"\"}\r\n"
      "{\"path\":\"a\",\"type\":\"file\",\"size\":1,\"time\":0}\r\n"
      "{\"path\":\"B\",\"type\":\"file\",\"size\":1,\"time\":0}\r\n"
      "{\"path\":\"b\",\"type\":\"file\",\"size\":1,\"time\":0}\r\n"
      "{\"end\":3}\r\n";
  EXPECT_EQ(read_all(dos), "");
}

// The smallest header the reader takes, for rows that need no digests; naming no algorithm, it
// makes a digest in an entry an error.
const char kHeader[] = R"({"tavorin_manifest":1,"rules":"posix","root":"/r"})";
// With this header every file entry must have a digest key, while an entry that is not a file must
// not.
const char kDigestHeader[] =
    R"({"tavorin_manifest":1,"rules":"posix","root":"/r","digest":"sha256"})";

// A file's line; extra goes in before the closing brace, so it must begin with a comma. The path
// is not escaped, so it must hold nothing that JSON would need escaped.
std::string file(const std::string& path, const std::string& extra = "") {
  return R"({"path":")" + path + R"(","type":"file","size":1,"time":0)" + extra + "}";
}
// The entry of a directory among its parent's entries. It differs from the line of dir, which
// starts that directory's own entries and is accepted only after this one.
std::string dir_entry(const std::string& path) {
  return R"({"path":")" + path + R"(","type":"dir","size":0,"time":0})";
}
std::string dir(const std::string& path) { return R"({"dir":")" + path + R"("})"; }

// Each row: the lines of a text and the error its reading gives, which names the line.
TEST(Manifest, ErrorsNameTheLine) {
  // The right length and digits for a SHA-256 digest, so its row can fail only because the header
  // names no algorithm. The row with 64 times G likewise has the right length and fails for its
  // characters.
  const std::string digest64(64, 'a');
  // The lines are given without newlines, and error is the beginning of the message expected, not
  // always the whole of it.
  struct Row {
    std::vector<std::string> lines;
    std::string error;
  };
  const Row rows[] = {
      // Not a manifest.
      {{}, "not a manifest (it is empty)"},
      {{"hello"}, "line 1: not a manifest (its first line is not JSON)"},
      {{R"({"path":"a"})"}, "line 1: not a manifest"},
      {{R"({"tavorin_manifest":"1"})"}, "line 1: not a manifest (its version"},
      {{R"({"tavorin_manifest":2,"rules":"posix","root":"/"})"},
       "line 1: a manifest of version 2, newer than this program reads (1)"},
      {{R"({"tavorin_manifest":1,"rules":"vms","root":"/"})"},
       "line 1: the rule set 'vms' is not one this program knows"},
      {{R"({"tavorin_manifest":1,"rules":"posix"})"}, "line 1: 'root' is missing or not a text"},
      // Truncated.
      {{kHeader}, "truncated: it ends at line 1 without its last line"},
      {{kHeader, dir(""), file("a")}, "truncated: it ends at line 3 without its last line"},
      {{kHeader, dir(""), file("a"), "{\"path\":\"b\",\"ty"}, "line 4: not a line of a manifest"},
      // Bad fields.
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":-1,"time":0})"},
       "line 3: 'size' is not a whole number from 0"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":1.5,"time":0})"},
       "line 3: 'size' is not a whole number"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","time":0})"}, "line 3: 'size' is missing"},
      {{kHeader, dir(""), R"({"path":"a","type":"pipe","size":0,"time":0})"},
       "line 3: 'type' is not file, dir, link or other"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":0})"}, "line 3: 'time' is missing"},
      {{kHeader, dir(""), file("a", R"(,"time_ns":1000000000)")},
       "line 3: 'time_ns' is not a whole number from 0 to 999999999"},
      {{kHeader, dir(""), file("a", R"(,"mode":"0648")")},
       "line 3: 'mode' is not a text of octal digits"},
      {{kHeader, dir(""), R"({"path":"l","type":"link","size":0,"time":0})"},
       "line 3: 'target' is missing for a link"},
      {{kHeader, dir(""),
        R"({"path":"a\ufffd","path_bytes":"YQ","type":"file","size":0,"time":0})"},
       "line 3: 'path' is missing or not a text (or 'path_bytes' does not hold its bytes)"},
      {{kHeader, dir(""), file("a/../b")}, "line 3: the path 'a/../b' has an empty"},
      {{kHeader, dir(""), file("")}, "line 3: the path is empty"},
      {{kHeader, dir(""), file("a", R"(,"digest":")" + digest64 + "\"")},
       "line 3: 'digest' in a manifest whose header names no algorithm"},
      {{kDigestHeader, dir(""), file("a")}, "line 3: 'digest' is missing"},
      {{kDigestHeader, dir(""), file("a", R"(,"digest":"abc")")},
       "line 3: 'digest' is not a sha256 digest"},
      {{kDigestHeader, dir(""), file("a", R"(,"digest":")" + std::string(64, 'G') + "\"")},
       "line 3: 'digest' is not a text of lower-case hexadecimal digits"},
      {{kDigestHeader, dir(""),
        dir_entry("d").substr(0, dir_entry("d").size() - 1) + R"(,"digest":null})"},
       "line 3: 'digest' for an entry that is not a file"},
      {{kHeader, dir(""), R"([1,2])"}, "line 3: not a line of a manifest"},
      {{kHeader, dir(""), R"({"what":1})"}, "line 3: not a line of a manifest"},
      {{kHeader, dir(""), R"({"end":1})"},
       "line 3: the end counts 1 entries, and 0 came before it"},
      {{kHeader, dir(""), R"({"end":0})", dir("")}, "line 4: a line after the manifest's end"},
      // Out of the walk's order.
      {{kHeader, file("a")}, "line 2: an entry before the line that names its directory"},
      {{kHeader, R"({"end":0})"}, "line 2: the end comes before the root's entries"},
      {{kHeader, dir("lib")}, "line 2: the first directory is 'lib', not the root"},
      {{kHeader, dir(""), file("b"), file("a")}, "line 4: 'a' comes after 'b' in its directory"},
      {{kHeader, dir(""), file("a"), file("a")}, "line 4: 'a' comes after 'a' in its directory"},
      {{kHeader, dir(""), file("a"), file("B")}, "line 4: 'B' comes after 'a'"},  // bytes, exact
      {{kHeader, dir(""), file("lib/a")},
       "line 3: 'lib/a' is not in the root, whose entries come here"},
      {{kHeader, dir(""), dir_entry("x"), dir("y")},
       "line 4: the directory 'y' is not a sub-directory of the root still to come"},
      {{kHeader, dir(""), dir_entry("x"), dir_entry("y"), dir("y"), dir("x")},
       "line 6: the directory 'x' is not a sub-directory of the root still to come"},
      {{kHeader, dir(""), dir_entry("x"), dir("x"), dir("x")},
       "line 5: the directory 'x' is not a sub-directory of the root still to come"},
      {{kHeader, dir(""), dir_entry("x"), dir("x"), dir("")}, "line 5: the root comes twice"},
      {{kHeader, dir(""), dir_entry("x"), dir("x"), file("y")},
       "line 5: 'y' is not in 'x', whose entries come here"},
      {{kHeader, dir(""), dir_entry("x"), dir("x/y")},
       "line 4: the directory 'x/y' comes where its parent's entries do not"},
      {{kHeader, dir(""), R"({"path":"x/y","trouble":"Denied"})"},
       "line 3: trouble of 'x/y' among the entries of the root"},
      // Numbers and forms the writer never makes: the same as any parse of them says.
      {{kHeader, dir(""), R"({"path":"a","size":0,"time":0})"}, "line 3: 'type' is not a text"},
      {{kHeader, dir(""), R"({"path":"a","type":7,"size":0,"time":0})"},
       "line 3: 'type' is not a text"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":01,"time":0})"},
       "line 3: not a line of a manifest"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":1.0,"time":0})"},
       "line 3: 'size' is not a whole number"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":1e3,"time":0})"},
       "line 3: 'size' is not a whole number"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":18446744073709551616,"time":0})"},
       "line 3: 'size' is not a whole number"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":9223372036854775808,"time":0})"},
       "line 3: 'size' is not a whole number"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":0,"time":-9223372036854775808})"},
       "line 3: 'time' is not a whole number from -9223372036854775807"},
      {{kHeader, dir(""), R"({"path":"a","type":"dir","size":0,"time":0,"id":[1]})"},
       "line 3: 'id' is not a pair of whole numbers"},
      {{kHeader, dir(""), R"({"path":"a","type":"dir","size":0,"time":0,"id":[1,-2]})"},
       "line 3: 'id' is not a pair of whole numbers"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":0,"time":0,})"},
       "line 3: not a line of a manifest"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":0,"time":0})x"},
       "line 3: not a line of a manifest"},
      {{kHeader, dir(""), R"({"path":"a","type":"file","size":0,"time":nul})"},
       "line 3: not a line of a manifest"},
      {{kHeader, dir(""), "{\"path\":\"a\tb\",\"type\":\"file\",\"size\":0,\"time\":0}"},
       "line 3: not a line of a manifest"},
      {{kHeader, dir(""), R"({"path":"a","path_bytes":"Yg==","type":"file","size":0,"time":0})"},
       "line 3: 'path' is missing or not a text"},
  };
  for (const Row& row : rows) {
    std::string text;
    // Every line gets its newline, the cut-short one as well, so that row tests a line that is not
    // whole JSON. A row without lines gives an empty text.
    for (const std::string& line : row.lines) text += line + "\n";
    const std::string error = read_all(text);
    // Compared by its beginning, so a row may leave out the tail of a long message. A reading
    // without error gives an empty text, which fails here too, since no row expects one.
    EXPECT_TRUE(error.starts_with(row.error)) << text << "gives: " << error;
  }
}

// A line in any form JSON allows (blanks, escapes, keys in another order, a key given twice,
// keys this program does not know) reads as the writer's own form of it.
TEST(Manifest, AnyFormOfALineReadsTheSame) {
  // The fields stand in the writer's order with no blanks; the negative time and the small time_ns
  // are there to be compared one by one below.
  const std::string plain =
      R"({"path":"a b","type":"dir","size":0,"time":-5,"time_ns":7,"mode":"0755","id":[3,4]})";
  // In turn: blanks, the plain form itself, the keys reversed, path given twice where the last one
  // counts, an unknown key with a nested value, and path_bytes that agree with path.
  const std::string forms[] = {
      R"( { "path" : "a b" , "type" : "dir", "size":0, "time":-5, "time_ns":7, "mode":"0755", "id":[3, 4] } )",
      R"({"path":"a b","type":"dir","size":0,"time":-5,"time_ns":7,"mode":"0755","id":[3,4]})",
      R"({"id":[3,4],"mode":"0755","time_ns":7,"time":-5,"size":0,"type":"dir","path":"a b"})",
      R"({"path":"x","path":"a b","type":"dir","size":0,"time":-5,"time_ns":7,"mode":"0755","id":[3,4]})",
      R"({"path":"a b","type":"dir","size":0,"time":-5,"time_ns":7,"mode":"0755","id":[3,4],"new":{"x":[1.5]}})",
      R"({"path":"a b","path_bytes":"YSBi","type":"dir","size":0,"time":-5,"time_ns":7,"mode":"0755","id":[3,4]})",
  };
  std::vector<ManifestRecord> expected;
  const std::string cut = "truncated: it ends at line 3 without its last line";
  ASSERT_EQ(read_all(std::string(kHeader) + "\n" + dir("") + "\n" + plain + "\n", &expected), cut);
  // The directory line and the entry, which is why the entry is taken from index 1 below.
  ASSERT_EQ(expected.size(), 2u);
  for (const std::string& form : forms) {
    std::vector<ManifestRecord> records;
    EXPECT_EQ(read_all(std::string(kHeader) + "\n" + dir("") + "\n" + form + "\n", &records), cut)
        << form;
    // Ends the test at once if the entry was refused, before records[1] is used.
    ASSERT_EQ(records.size(), 2u) << form;
    const ManifestEntry& a = expected[1].entry;
    const ManifestEntry& b = records[1].entry;
    EXPECT_EQ(b.path, a.path) << form;
    EXPECT_EQ(b.type, a.type) << form;
    EXPECT_EQ(b.time, a.time) << form;
    EXPECT_EQ(b.time_ns, a.time_ns) << form;
    EXPECT_EQ(b.mode, a.mode) << form;
    // Checked against the numbers themselves, and known as well, so that an id lost in both
    // readings could not pass as equal.
    EXPECT_TRUE(b.id.known && b.id.device == 3 && b.id.inode == 4) << form;
  }
}

// Directories a walk passes over (excluded, or a loop) have no lines; nested ones close the
// directories above them in order.
TEST(Manifest, DirectoriesInTheWalksOrder) {
  // b has an entry but no directory line, as for one that was passed over. The line of c closes
  // both a/x and a above it. The trouble names c itself and stands among the entries of c. The end
  // counts 6: a, b, c, a/x, a/x/f and c/g.
  const std::vector<std::string> lines = {
      kHeader,        dir(""),  dir_entry("a"),   dir_entry("b"),
      dir_entry("c"), dir("a"), dir_entry("a/x"), dir("a/x"),
      file("a/x/f"),  dir("c"), file("c/g"),      R"({"path":"c","trouble":"Input/output error"})",
      R"({"end":6})"};
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // An empty text means that every line was accepted and that the count and the end were right.
  EXPECT_EQ(read_all(text), "");
}

}  // namespace
}  // namespace tavorin
