// --manifest on real trees: the lines byte for byte (hostile names, links, modes, digests),
// every tree read back by the manifest reader, one output whatever the threads, the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "compare/manifest.h"
#include "tests/e2e_support.h"
#include "tests/trees.h"

namespace {

using e2e::TempDir;

// The manifest with the identities left out: they change with every tree made.
std::string without_ids(const std::string& manifest) {
  // The pattern takes the comma before the id as well, so what is left is still a well-formed
  // record. Only the byte-for-byte comparison uses the stripped text; read_back gets the output as
  // it was written.
  return std::regex_replace(manifest, std::regex(R"(,"id":\[\d+,\d+\])"), "");
}

// Reads text back line by line: the error of the reader, or an empty text; records counts the
// entries.
std::string read_back(const std::string& text, std::uint64_t* entries = nullptr) {
  // One reader takes the whole text, since it judges a line by those before it, such as the order
  // of the walk. finish() is asked after the last line and its answer returned, so a text that
  // stops early is not taken for a good one.
  tavorin::ManifestReader reader;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A last line without its newline is refused here, before the reader sees it.
    if (end == std::string::npos) return "no line end at the end";
    tavorin::ManifestRecord record;
    if (std::string e = reader.read(std::string_view(text).substr(start, end - start), record);
        !e.empty())
      return e;
    // The number comes from the End record, not from counting the lines here. Without such a
    // record *entries keeps the value the caller gave it, so callers start it at 0.
    if (record.kind == tavorin::ManifestRecord::Kind::End && entries) *entries = record.count;
    start = end + 1;
  }
  return reader.finish();
}

// chmod sets the mode exactly, whatever the umask was when the file was made. A failed ASSERT_EQ
// leaves this helper, not the test that called it.
void set_mode(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }

// Builds one small tree with an entry of each type and awkward names, then compares the manifest
// with a text template filled in for each set of options. Modes and times are fixed by hand
// because they appear in the lines.
TEST(Manifest, LinesOfEveryKindByteForByte) {
  TempDir tmp;
  const std::string t = tmp / "t";
  const std::int64_t when = 1700000000;
  e2e::file_at(t + "/a b", "one", when);
  e2e::file_at(t + "/q'\"", "two", when);
  e2e::file_at(t + "/nl\nx", "", when);
  e2e::file_at(t + "/\xff.bin", "bytes", when);
  e2e::file_at(t + "/sub/Z", "deep", when);
  e2e::symlink_at("a b", t + "/link", when);
  // The umask can take bits away from the mode given to mkfifo, so the fifo is among the paths
  // whose mode is set again below.
  ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0644), 0);
  set_mode(t + "/a b", 0640);
  set_mode(t + "/q'\"", 0600);
  for (const char* f : {"/nl\nx", "/\xff.bin", "/sub/Z", "/fifo"}) set_mode(t + f, 0644);
  set_mode(t + "/sub", 0755);
  // Times come last: making Z inside sub changes the time of sub, so setting it earlier would be
  // undone.
  for (const char* d : {"/fifo", "/sub", ""}) e2e::set_mtime(t + d, when);

  // The expected lines, with LINK and DIGEST1 to DIGEST5 marking what depends on the options.
  // Names stand in byte order, so the one starting with 0xFF is last, and the section of sub
  // follows the root's entries. That byte is not UTF-8: the path shows U+FFFD, and path_bytes
  // holds the real name in base64. The end line counts 8 entries: seven in the root and sub/Z; the
  // two dir lines are not counted.
  const std::string entries =
      "{\"dir\":\"\"}\n"
      "{\"path\":\"a b\",\"type\":\"file\",\"size\":3,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0640\"DIGEST1}\n"
      "{\"path\":\"fifo\",\"type\":\"other\",\"size\":0,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0644\"}\n"
      "LINK"
      "{\"path\":\"nl\\nx\",\"type\":\"file\",\"size\":0,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0644\"DIGEST2}\n"
      "{\"path\":\"q'\\\"\",\"type\":\"file\",\"size\":3,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0600\"DIGEST3}\n"
      "{\"path\":\"sub\",\"type\":\"dir\",\"size\":0,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0755\"}\n"
      "{\"path\":\"\xef\xbf\xbd.bin\",\"path_bytes\":\"/y5iaW4=\",\"type\":\"file\",\"size\":5,"
      "\"time\":1700000000,\"time_ns\":0,\"mode\":\"0644\"DIGEST4}\n"
      "{\"dir\":\"sub\"}\n"
      "{\"path\":\"sub/Z\",\"type\":\"file\",\"size\":4,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0644\"DIGEST5}\n"
      "{\"end\":8}\n";
  // Kept as a link, the entry has the size of its target text, 3 bytes for "a b", and carries no
  // digest even with -c.
  const std::string link =
      "{\"path\":\"link\",\"type\":\"link\",\"size\":3,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0777\",\"target\":\"a b\"}\n";
  // Followed, the entry keeps the name of the link but takes size, mode and digest from the file
  // "a b". DIGEST1 therefore occurs twice in the text.
  const std::string followed =
      "{\"path\":\"link\",\"type\":\"file\",\"size\":3,\"time\":1700000000,\"time_ns\":0,"
      "\"mode\":\"0640\"DIGEST1}\n";
  // SHA-256 of the file contents in the order of the marks: "one", the empty file, "two", "bytes",
  // "deep". DIGESTi takes digests[i - 1].
  const char* digests[] = {
      ",\"digest\":\"7692c3ad3540bb803c020b3aee66cd8887123234ea0c6e7143c0add73ff431ed\"",
      ",\"digest\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"",
      ",\"digest\":\"3fc4ccfe745870e2c0d99f71f30ff0656c8dedd41cc1d7d3d376b0dbe685e2f3\"",
      ",\"digest\":\"277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a9\"",
      ",\"digest\":\"74611c1d6455b534323a21f8133a6f43dc3a8188e7b946f96dcc28dde932fcb2\""};
  auto expected = [&](bool digest, bool links) {
    std::string text = entries;
    // LINK has to be filled in before the digests, because the followed form brings in a DIGEST1
    // of its own.
    text.replace(text.find("LINK"), 4, links ? link : followed);
    for (int i = 5; i >= 1; --i) {
      const std::string mark = "DIGEST" + std::to_string(i);
      // Searches again until the mark is gone, as DIGEST1 can occur twice. This ends because no
      // replacement contains a mark.
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), digest ? digests[i - 1] : "");
    }
    // The root is the absolute path although the operand is just "t". It is pasted in unescaped,
    // so the temporary directory's path must hold nothing that JSON would escape.
    return "{\"tavorin_manifest\":1,\"rules\":\"posix\",\"root\":\"" + t + "\"" +
           (digest ? ",\"digest\":\"sha256\"" : "") + (links ? ",\"links\":true" : "") + "}\n" +
           text;
  };
  struct Row {
    std::vector<std::string> options;
    bool digest, links;
  } rows[] = {{{"--manifest"}, false, false},
              {{"--manifest", "-c"}, true, false},
              {{"-c", "--no-dereference", "--manifest"}, true, true}};
  for (const Row& row : rows) {
    std::vector<std::string> args = row.options;
    args.push_back("t");
    const e2e::Result r = e2e::run_tavorin(args, tmp.path(), {"TAVORIN_THREADS=4"});
    // The operand has already been added, so args[1] exists even for the row with a single option.
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_ids(r.out), expected(row.digest, row.links));
    EXPECT_EQ(read_back(r.out), "");
  }
}

// Random trees of every kind disk allows: the reader takes each manifest as written, the
// entries counted are the tree's, and the threads change nothing.
TEST(Manifest, GeneratedTreesReadBackTheSameOnAnyThreads) {
  for (unsigned seed : {1u, 2u, 3u}) {
    TempDir tmp;
    trees::Plan plan = trees::generate(trees::hostile_profile(), seed);
    trees::plant(plan, tmp.path());
    std::uint64_t want = 0;
    // The manifest is taken of A alone, so entries planned for another side are left out of the
    // count.
    for (const trees::Entry& e : plan.entries)
      if (e.side == trees::Side::A) ++want;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const e2e::Result one = e2e::run_tavorin({"--manifest", "-c", "--no-dereference", "A"},
                                             tmp.path(), {"TAVORIN_THREADS=1"});
    // The same tree is read twice, so the outputs can be compared with their ids left in.
    const e2e::Result many = e2e::run_tavorin({"--manifest", "-c", "--no-dereference", "A"},
                                              tmp.path(), {"TAVORIN_THREADS=8"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(many.out, one.out);
    std::uint64_t entries = 0;
    EXPECT_EQ(read_back(one.out, &entries), "");
    EXPECT_EQ(entries, want);
    // Links followed: the link back up is listed as a directory and not entered.
    const e2e::Result followed = e2e::run_tavorin({"--manifest", "A"}, tmp.path());
    ASSERT_EQ(followed.status, 0) << followed.err;
    // No count is compared here, only that the reader accepts the text: want was checked against
    // the walk that keeps links as links.
    EXPECT_EQ(read_back(followed.out), "");
  }
}

// Many files hashed ahead in a window smaller than the tree: every digest where it belongs.
TEST(Manifest, MoreFilesThanTheWindowKeepTheirPlaces) {
  TempDir tmp;
  // Size and fill byte both depend on f, so a digest that lands on a neighbouring file shows. For
  // f = 8 the file is 1000 bytes of value 8, for f = 9 it is 2000 bytes of value 9. Past 255 the
  // byte wraps, but the size then differs: f = 1 gives 1000 bytes, f = 257 gives 5000 of the same
  // value.
  for (int d = 0; d < 4; ++d)
    for (int f = 0; f < 300; ++f)
      e2e::write_file(tmp / ("t/d" + std::to_string(d) + "/f" + std::to_string(f)),
                      std::string(static_cast<std::size_t>(f % 7) * 1000, static_cast<char>(f)));
  const e2e::Result one =
      e2e::run_tavorin({"--manifest", "-c", "t"}, tmp.path(), {"TAVORIN_THREADS=1"});
  const e2e::Result many =
      e2e::run_tavorin({"--manifest", "-c", "t"}, tmp.path(), {"TAVORIN_THREADS=16"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(many.out, one.out);
  std::uint64_t entries = 0;
  EXPECT_EQ(read_back(one.out, &entries), "");
  // Four directories and 1200 files; the root t is not an entry.
  EXPECT_EQ(entries, 4u + 4 * 300);
}

TEST(Manifest, Refusals) {
  TempDir tmp;
  e2e::make_dirs(tmp / "a");
  e2e::make_dirs(tmp / "b");
  const std::string prog = e2e::tavorin_path();
  // An empty err marks the row that expects the usage text, which goes to standard error with
  // status 0. The other rows compare the whole message and expect status 1.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--manifest", "a", "b"}, prog + ": --manifest takes one directory.\n"},
      {{"--manifest"}, ""},  // no operand: the usage line, as without --manifest
      {{"--manifest", "nowhere"}, "nowhere: No such file or directory\n"},
      {{"--manifest", "-b", "cp $1 $2", "a"},
       prog + ": --manifest: a manifest is its own format: -b, -e and --format have no place "
              "beside it\n"},
      {{"--manifest", "--format=json", "a"},
       prog + ": --manifest: a manifest is its own format: -b, -e and --format have no place "
              "beside it\n"},
  };
  for (const Row& row : rows) {
    const e2e::Result r = e2e::run_tavorin(row.args, tmp.path());
    SCOPED_TRACE(row.args.back());
    EXPECT_EQ(r.out, "");
    if (row.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.err.find("usage:"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, row.err);
    }
  }
}

}  // namespace

namespace {

// A manifest of side B of a generated pair, written with options, as a file beside the trees.
std::string write_manifest_of(const TempDir& t, const std::vector<std::string>& options) {
  // The result goes to B.manifest whatever the options, so a second call overwrites the first; a
  // caller that needs both must copy the file in between. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::vector<std::string> args{"--manifest"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("B");
  const e2e::Result r = e2e::run_tavorin(args, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = t / "B.manifest";
  e2e::write_file(file, r.out);
  return file;
}

// --against lists what a direct comparison with the tree lists, in every form: the manifest's
// side is named by its recorded root.
TEST(Against, ListsWhatADirectComparisonLists) {
  TempDir t;
  trees::plant(trees::generate(trees::hostile_profile(), 11), t.path());
  // The manifest records an absolute root, so the direct comparison must name B by its absolute
  // path too, or the two outputs would differ in their names.
  const std::string b = t / "B";
  const std::string digests = write_manifest_of(t, {"-c"});
  const std::string links = write_manifest_of(t, {"-c", "--no-dereference"});
  // Copied before the next call below writes B.manifest again.
  e2e::write_file(t / "B.links", e2e::read_file(links));
  const std::string plain = write_manifest_of(t, {});
  e2e::write_file(t / "B.plain", e2e::read_file(plain));
  e2e::write_file(t / "B.manifest", e2e::read_file(t / "B.links"));
  // Rows that compare contents need a manifest with digests, and rows with --no-dereference one
  // that holds links, so both use B.links. The others follow links and use B.plain.
  const struct {
    std::vector<std::string> options;
    const char* manifest;
  } rows[] = {
      {{"-r"}, "B.plain"},
      {{"-r", "-s", "-t"}, "B.plain"},
      {{"-r", "-c", "-s", "--no-dereference"}, "B.links"},
      {{"-r", "-S", "-c", "--no-dereference"}, "B.links"},
      {{"-r", "-c", "--format=json", "--no-dereference"}, "B.links"},
      {{"-r", "--only=left,right", "--exclude=*.c"}, "B.plain"},
      {{"-r", "-b", "cp $1 $2"}, "B.plain"},
      {{"-c"}, "B.links"},  // -c and links as followed: refused, as the manifest holds links
  };
  for (const auto& row : rows) {
    std::vector<std::string> direct = row.options, against = row.options;
    direct.insert(direct.end(), {"A", b});
    // The manifest takes the place of the right-hand tree, so A remains the left operand in both
    // commands.
    against.insert(against.end(), {std::string("--against=") + row.manifest, "A"});
    const e2e::Result want = e2e::run_tavorin(direct, t.path());
    const e2e::Result got = e2e::run_tavorin(against, t.path());
    SCOPED_TRACE(::testing::PrintToString(row.options));
    // The refused row has nothing to be compared with: its direct run would succeed, so its
    // message is checked on its own.
    if (row.options == std::vector<std::string>{"-c"}) {
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, e2e::tavorin_path() + ": " + row.manifest +
                             ": the manifest holds links as links: give --no-dereference\n");
      continue;
    }
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
  }
}

// A manifest whose common directories lie beyond a one-sided subtree larger than what is kept
// for the walk's threads (70,000 entries): a thread that reads ahead finds its directory later,
// on the reporting thread, and the listing is the one-thread walk's.
TEST(Against, ManyThreadsListWhatOneLists) {
  TempDir t;
  // Written by hand rather than by the program: about 70,400 entries need no files on disk. The
  // recorded root /r is just a name here.
  const std::string entry_tail = R"(,"size":0,"time":1700000000,"time_ns":0,"mode":"0755"})";
  auto dir_entry = [&](const std::string& path) {
    return R"({"path":")" + path + R"(","type":"dir")" + entry_tail + "\n";
  };
  auto file_entry = [&](const std::string& path) {
    return R"({"path":")" + path + R"(","type":"file")" + entry_tail + "\n";
  };
  auto section = [](const std::string& path) { return R"({"dir":")" + path + "\"}\n"; };
  std::string text = R"({"tavorin_manifest":1,"rules":"posix","root":"/r"})"
                     "\n";
  std::uint64_t entries = 0;
  // Counts entries for the end line. Section lines are appended to the text directly, because the
  // end count leaves them out.
  auto add = [&](const std::string& line) {
    text += line;
    ++entries;
  };
  text += section("");
  for (const char* top : {"a", "x", "y"}) add(dir_entry(top));
  // Pads to four digits so that byte order is number order: 7 gives d0007. Unpadded, d10 would
  // sort before d2 and break the order the reader demands. n must stay below 10000, or the
  // subtraction wraps around.
  const auto name = [](const char* prefix, int n) {
    std::string digits = std::to_string(n);
    return prefix + std::string(4 - digits.size(), '0') + digits;
  };
  // Follows the walk's order: a directory's entries first, then the sections of its
  // subdirectories. The subtree x holds 70 directories of 1000 files and lies between a and y, so
  // the sections of y come after 70,070 entries that A does not have.
  for (const char* top : {"a", "x", "y"}) {
    const int subs = std::string(top) == "x" ? 70 : 40;
    text += section(top);
    for (int d = 0; d < subs; ++d) add(dir_entry(std::string(top) + "/" + name("d", d)));
    for (int d = 0; d < subs; ++d) {
      const std::string dir = std::string(top) + "/" + name("d", d);
      text += section(dir);
      const int files = std::string(top) == "x" ? 1000 : 3;
      for (int f = 0; f < files; ++f) add(file_entry(dir + "/" + name("f", f)));
    }
  }
  text += R"({"end":)" + std::to_string(entries) + "}\n";
  e2e::write_file(t / "B.manifest", text);
  // A gets no x at all, and f0000 and f0002 but not f0001. Each common subdirectory thus has an
  // entry that only the manifest holds, and so something to list.
  for (const char* top : {"a", "y"})
    for (int d = 0; d < 40; ++d)
      for (int f = 0; f < 3; f += 2)
        e2e::write_file(t / ("A/" + std::string(top) + "/" + name("d", d) + "/" + name("f", f)),
                        "");
  const std::vector<std::string> args = {"-r", "--against=B.manifest", "A"};
  const e2e::Result one = e2e::run_tavorin(args, t.path(), {"TAVORIN_THREADS=1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  // d0039 of y is the last common directory, beyond the large subtree. The blank after it is the
  // header's padding.
  EXPECT_NE(one.out.find("A/y/d0039 "), std::string::npos);
  EXPECT_EQ(one.out.find("A/x"), std::string::npos);
  // How the threads interleave can change from run to run, so one matching round would say less.
  for (int round = 0; round < 3; ++round) {
    const e2e::Result many = e2e::run_tavorin(args, t.path(), {"TAVORIN_THREADS=8"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(many.out, one.out);
  }
}

// A manifest that is not one, is cut short or has a line wrong: one message naming the line,
// status 1, and nothing listed at all.
TEST(Against, BadManifestsNameTheLineAndListNothing) {
  TempDir t;
  e2e::file_at(t / "A/a", "a", 1700000000);
  e2e::file_at(t / "A/sub/b", "b", 1700000000);
  e2e::file_at(t / "B/a", "a", 1700000000);
  e2e::file_at(t / "B/sub/b", "b", 1700000000);
  const std::string good = e2e::read_file(write_manifest_of(t, {"-c"}));
  std::vector<std::string> lines;
  std::istringstream in(good);
  // getline drops the newline and it is put back, so that joined gives the exact bytes of the
  // manifest.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  ASSERT_EQ(lines.size(), 7u);  // header, dir, a, sub, dir sub, sub/b, end
  auto joined = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += lines[i];
    return text;
  };
  // The entry of a, whose one byte gives "size":1, eight characters to replace.
  std::string bad_size = lines[2];
  bad_size.replace(bad_size.find("\"size\":1"), 8, "\"size\":-1");
  const struct {
    std::string text;
    std::string message;
  } rows[] = {
      {"", "not a manifest (it is empty)"},
      {"hello\n", "line 1: not a manifest (its first line is not JSON)"},
      {"{\"path\":\"a\"}\n", "line 1: not a manifest (its first line is not a manifest's header)"},
      {joined(0, 6), "truncated: it ends at line 6 without its last line"},
      {joined(0, 5) + lines[5].substr(0, 20), "truncated: it ends inside line 6"},
      {joined(0, 2) + bad_size + joined(3, 7),
       "line 3: 'size' is not a whole number from 0 to 9223372036854775807"},
      {joined(0, 2) + lines[3] + lines[2] + joined(4, 7),
       "line 4: 'a' comes after 'sub' in its directory (out of the walk's order)"},
      {joined(0, 7) + lines[6], "line 8: a line after the manifest's end"},
  };
  for (const auto& row : rows) {
    e2e::write_file(t / "bad.manifest", row.text);
    const e2e::Result r = e2e::run_tavorin({"-r", "-c", "--against=bad.manifest", "A"}, t.path());
    SCOPED_TRACE(row.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::tavorin_path() + ": bad.manifest: " + row.message + "\n");
  }
  // A manifest without digests cannot be compared by content; one that cannot be opened says so.
  e2e::write_file(t / "plain.manifest", e2e::read_file(write_manifest_of(t, {})));
  const e2e::Result nodigest =
      e2e::run_tavorin({"-r", "-c", "--against=plain.manifest", "A"}, t.path());
  EXPECT_EQ(nodigest.status, 1);
  EXPECT_EQ(nodigest.err, e2e::tavorin_path() +
                              ": plain.manifest: the manifest holds no digests (it was written "
                              "without -c)\n");
  const e2e::Result missing = e2e::run_tavorin({"-r", "--against=none.manifest", "A"}, t.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, e2e::tavorin_path() + ": none.manifest: No such file or directory\n");
}

// A file the writer could not read is never the same: its trouble is told where the comparison
// meets it, and it is listed as differing.
TEST(Against, AFileWithoutItsDigestIsToldAndDiffers) {
  TempDir t;
  e2e::file_at(t / "A/a", "a", 1700000000);
  e2e::file_at(t / "A/b", "b", 1700000000);
  e2e::file_at(t / "B/a", "a", 1700000000);
  e2e::file_at(t / "B/b", "b", 1700000000);
  std::string text = e2e::read_file(write_manifest_of(t, {"-c"}));
  const std::size_t line = text.find("{\"path\":\"b\"");
  // Searching from the entry of b skips the digest of a, which comes earlier in the text.
  const std::size_t digest = text.find("\"digest\":\"", line);
  // Nine characters for the key and its colon, then 66 for the 64 hex digits and their two quotes,
  // leaving "digest":null. This must come before the insertion, which would shift the offset.
  text.replace(digest + 9, 66, "null");
  // The trouble line goes right before the entry it concerns. The end count is not raised for it.
  text.insert(line, "{\"path\":\"b\",\"trouble\":\"Permission denied\"}\n");
  e2e::write_file(t / "B.manifest", text);
  const e2e::Result r = e2e::run_tavorin({"-c", "-s", "--against=B.manifest", "A"}, t.path());
  EXPECT_EQ(r.status, 0);
  // The path in the message is the manifest's recorded root followed by the entry's path.
  EXPECT_EQ(r.err, e2e::tavorin_path() + ": " + t.path() + "/B/b: Permission denied\n");
  // The mark stands right before the right-hand name, which is right-aligned in 12 columns: 11
  // blanks and one letter. Both files have equal contents, so the # for b comes from the missing
  // digest alone.
  EXPECT_NE(r.out.find("=           a"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("#           b"), std::string::npos) << r.out;
}

}  // namespace
