#include "compare/manifest_writer.h"

#include <gtest/gtest.h>

#include "compare/manifest.h"
#include "host/testing/fake_host.h"

namespace tavorin {
namespace {

struct Outcome {
  bool troubled = false;
  std::string out, err;
};

// Writes the manifest of dir, with digests where digests.
Outcome run(FakeHost& host, const std::string& dir, bool digests) {
  host.out.clear();
  host.err.clear();
  Run run(host);
  run.options.compare_content = digests;
  run.threads = 4;
  write_manifest(run, dir);
  flush_emitted(run);
  return {run.troubled, host.out, host.err};
}

// The lines of text after the header, each checked by the reader: an error text, or "".
std::string read_back(const std::string& text, std::vector<std::string>* lines = nullptr) {
  ManifestReader reader;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    ManifestRecord record;
    if (std::string e = reader.read(line, record); !e.empty()) return e;
    if (lines && reader.line() > 1) lines->push_back(line);
    start = end + 1;
  }
  return reader.finish();
}

// Windows names: entries in the order of their folded names, each spelled as the disk holds
// it, the paths of sub-directories joined by '/'.
TEST(ManifestWriter, WindowsNamesInFoldedOrderAsTheDiskSpellsThem) {
  FakeHost host(kWindowsRules);
  host.set_current_dir(3, "C:\\WORK");
  host.add_dir("C:\\WORK\\T\\Sub");
  host.add_file("C:\\WORK\\T\\b.txt", "b");
  host.add_file("C:\\WORK\\T\\A.TXT", "a");
  host.add_file("C:\\WORK\\T\\Sub\\Z", "z");
  const Outcome o = run(host, "T", false);
  EXPECT_FALSE(o.troubled);
  EXPECT_EQ(o.err, "");
  std::vector<std::string> lines;
  ASSERT_EQ(read_back(o.out, &lines), "");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(o.out.starts_with(R"({"tavorin_manifest":1,"rules":"windows","root":"c:/work/t")"))
      << o.out;
  EXPECT_TRUE(lines[1].starts_with(R"({"path":"A.TXT","type":"file","size":1,)")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(R"({"path":"b.txt",)")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with(R"({"path":"Sub","type":"dir",)")) << lines[3];
  EXPECT_EQ(lines[4], R"({"dir":"Sub"})");
  EXPECT_TRUE(lines[5].starts_with(R"({"path":"Sub/Z",)")) << lines[5];
  EXPECT_EQ(lines[6], R"({"end":4})");
}

// What cannot be read is told once, in the walk's order, and recorded where it was met; the
// manifest stays one the reader takes, and nothing else is lost. A descriptor limit that the
// files waiting for their digests fill is relieved by writing them out.
TEST(ManifestWriter, TroubleToldAndRecordedInItsPlace) {
  for (int limit : {0, 3}) {
    FakeHost host(kPosixRules);
    host.set_current_dir(0, "/w");
    host.add_dir("/w/t/locked");
    host.add_dir("/w/t/sub");
    host.add_file("/w/t/locked/x", "x");
    host.add_file("/w/t/a", "a");
    host.add_file("/w/t/secret", "s");
    host.add_file("/w/t/gone", "g");
    for (int i = 0; i < 6; ++i) host.add_file("/w/t/sub/f" + std::to_string(i), "f");
    host.set_unreadable("/w/t/locked");
    host.set_unreadable("/w/t/secret");
    host.set_status_failure("/w/t/gone");
    host.set_handle_limit(limit);
    const Outcome o = run(host, "t", true);
    SCOPED_TRACE("limit " + std::to_string(limit));
    EXPECT_TRUE(o.troubled);
    EXPECT_EQ(o.err,
              "tavorin: t/gone: Permission denied\n"
              "tavorin: t/secret: Permission denied\n"
              "tavorin: t/locked: Permission denied\n");
    std::vector<std::string> lines;
    ASSERT_EQ(read_back(o.out, &lines), "");
    auto at = [&](const std::string& text) {
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
      return -1;
    };
    EXPECT_EQ(at(R"({"path":"gone","trouble":"Permission denied"})"), 1);
    EXPECT_LT(at(R"({"path":"secret","trouble":"Permission denied"})"),
              at(R"({"path":"secret","type":"file")"));
    EXPECT_NE(at(R"("path":"secret","type":"file","size":1)"), -1);
    EXPECT_NE(
        lines[static_cast<std::size_t>(at(R"({"path":"secret","type")"))].find(R"("digest":null)"),
        std::string::npos);
    EXPECT_EQ(at(R"({"path":"locked","trouble":"Permission denied"})"),
              at(R"({"dir":"locked"})") + 1);
    EXPECT_NE(at(R"({"path":"sub/f5",)"), -1);
    EXPECT_EQ(lines.back(), R"({"end":10})");
  }
}

}  // namespace
}  // namespace tavorin
