// The page of --format=html made by the built program on real trees: its data holds what the
// JSON records hold, entry for entry, name for name; no name can end or change its elements;
// and --output writes the report to a file, or says why it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "tests/e2e_support.h"
#include "tests/page_data.h"
#include "tests/trees.h"

namespace {

using e2e::run_tavorin;
using Json = nlohmann::json;

std::string unbase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    value = value << 6 | static_cast<unsigned>(kDigits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// One reported pair, as both formats can say it: the path's bytes, the state and each side
// as "type size time target".
struct Record {
  std::string path, state, left, right;
  bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* os) {
  *os << ::testing::PrintToString(r.path) << " " << r.state << " [" << r.left << "] [" << r.right
      << "]";
}

std::string json_side(const Json& side) {
  if (side.is_null()) return "-";
  std::string target;
  if (side.contains("target_bytes"))
    target = unbase64(side["target_bytes"].get<std::string>());
  else if (side.contains("target"))
    target = side["target"].get<std::string>();
  return side["type"].get<std::string>() + " " + side["size"].dump() + " " + side["time"].dump() +
         " " + target;
}

std::vector<Record> from_json(const std::string& lines) {
  std::vector<Record> out;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    const Json r = Json::parse(lines.substr(at, end - at));
    at = end + 1;
    const std::string path = r.contains("path_bytes") ? unbase64(r["path_bytes"].get<std::string>())
                                                      : r["path"].get<std::string>();
    out.push_back(
        {path, r["state"].get<std::string>(), json_side(r["left"]), json_side(r["right"])});
  }
  return out;
}

std::string page_side(const Json& side) {
  if (side.is_null()) return "-";
  static const char* const kTypes[] = {"file", "dir", "link", "other"};
  const int type = side.size() > 2 ? side[2].get<int>() : 0;
  return std::string(kTypes[type]) + " " + side[0].dump() + " " + side[1].dump() + " " +
         (type == 2 ? page_data::bytes(side[3]) : "");
}

std::vector<Record> from_page(const std::string& page) {
  static const char* const kStates[] = {"left", "right", "differ", "same"};
  std::vector<Record> out;
  std::vector<std::string> below;  // the components of the current directory row's path
  for (const Json& row : Json::parse(page_data::element(page, "report-rows"))) {
    if (row.is_object()) {
      below.resize(below.size() - row.value("u", 0u));
      for (const Json& component : row["d"]) below.push_back(page_data::bytes(component));
      continue;
    }
    std::string path;
    for (const std::string& component : below) path += component + "/";
    out.push_back({path + page_data::bytes(row[0]), kStates[row[1].get<int>()], page_side(row[2]),
                   page_side(row[3])});
  }
  return out;
}

// Names that markup, a script element's end, entities or a line separator could be made of.
trees::Profile markup_profile() {
  trees::Profile p = trees::hostile_profile();
  p.stems.insert(p.stems.end(),
                 {"<b>", "<!--", "x<script", "&amp;", "\"q'", "l\xE2\x80\xA8s", "]]>", "<SCRIPT>"});
  return p;
}

// The page lists what the JSON records list, in their order, with the same sides, under every
// option that selects or describes entries.
TEST(HtmlPage, RowsAreTheJsonRecords) {
  const std::vector<std::vector<std::string>> options = {
      {"-r"},
      {"-r", "-s"},
      {"-r", "-c", "-s"},
      {"-r", "-c", "-S"},
      {"-r", "-t", "--only=differ,left"},
      {"-r", "-s", "--exclude=*.c", "--exclude=tab*"},
      {"-r", "-s", "--no-dereference"},
      {"-s"},
  };
  for (unsigned seed : {1u, 2u, 3u}) {
    e2e::TempDir tmp;
    trees::plant(trees::generate(markup_profile(), seed), tmp.path());
    for (std::vector<std::string> args : options) {
      const std::string where =
          "seed " + std::to_string(seed) + ", " + ::testing::PrintToString(args);
      args.insert(args.end(), {"--format=json", "A", "B"});
      const e2e::Result json = run_tavorin(args, tmp.path());
      args[args.size() - 3] = "--format=html";
      const e2e::Result html = run_tavorin(args, tmp.path());
      ASSERT_EQ(json.status, 0) << where << json.err;
      EXPECT_EQ(html.status, 0) << where;
      EXPECT_EQ(html.err, json.err) << where;
      const std::vector<Record> expected = from_json(json.out);
      EXPECT_EQ(from_page(html.out), expected) << where;
      EXPECT_FALSE(expected.empty()) << where;
    }
  }
}

// Whatever the names, the page holds its four script elements and no other, its data
// elements hold no '<', '>' or '&', and the roots and option words come back byte for byte.
TEST(HtmlPage, NoNameEndsOrChangesAnElement) {
  e2e::TempDir tmp;
  const std::string left = "L</script><script>window.pwned=1</script><!--";
  e2e::file_at(tmp / (left + "/<img src=x onerror=alert(1)>"), "x", 1700000000);
  e2e::file_at(tmp / (left + "/a\xE2\x80\xA8\xE2\x80\xA9z"), "x", 1700000000);
  e2e::file_at(tmp / (left + "/x</SCRIPT>"), "x", 1700000000);  // in x< on both sides
  e2e::dir_at(tmp / "R/x<", 1700000000);
  const std::string word = "--exclude=</script><!--<script>";
  const e2e::Result r = run_tavorin({"-r", word, "--format=html", left, "R"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string lower = r.out;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = lower.find(what); at != std::string::npos; at = lower.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<script"), 4u);
  EXPECT_EQ(count("</script"), 4u);
  EXPECT_EQ(count("<!--"), 0u);
  for (const char* id : {"report-head", "report-rows", "report-end"}) {
    const std::string data = page_data::element(r.out, id);
    EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << id;
    EXPECT_EQ(data.find("\xE2\x80\xA8"), std::string::npos) << id;
    EXPECT_EQ(data.find("\xE2\x80\xA9"), std::string::npos) << id;
  }
  const Json head = Json::parse(page_data::element(r.out, "report-head"));
  EXPECT_EQ(page_data::bytes(head["roots"][0]), left);
  EXPECT_EQ(page_data::bytes(head["words"][1]), word);
  std::vector<std::string> names;
  for (const Record& record : from_page(r.out)) names.push_back(record.path);
  EXPECT_EQ(names, (std::vector<std::string>{"<img src=x onerror=alert(1)>",
                                             "a\xE2\x80\xA8\xE2\x80\xA9z", "x</SCRIPT>"}));
}

// A chain of directories with a reported entry at every level: each directory row steps one
// level down from the one before, so the page grows with the levels, not with their square.
TEST(HtmlPage, DeepTreesGrowThePageByTheLevel) {
  e2e::TempDir tmp;
  const int levels = 2000;
  for (const char* side : {"A", "B"}) {
    e2e::make_dirs(tmp / side);
    int dir = open((tmp / side).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int level = 0; level < levels; ++level) {
      const int file = openat(dir, "f", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(file, 0);
      ASSERT_EQ(write(file, side, side[0] == 'A' ? 1 : 0), side[0] == 'A' ? 1 : 0);
      close(file);
      ASSERT_EQ(mkdirat(dir, "d", 0755), 0);
      const int next = openat(dir, "d", O_RDONLY | O_DIRECTORY);
      close(dir);
      dir = next;
      ASSERT_GE(dir, 0);
    }
    close(dir);
  }
  const e2e::Result r = run_tavorin({"-r", "--format=html", "A", "B"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(page_data::element(r.out, "report-rows").size(), levels * 60u);
  const std::vector<Record> records = from_page(r.out);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(levels));
  std::string deepest;
  for (int level = 1; level < levels; ++level) deepest += "d/";
  EXPECT_EQ(records.back().path, deepest + "f");
}

// --output writes the report to the file, emptied first, as standard output would have it; a
// file that cannot be opened or written is named with the reason, never passed off as done.
TEST(OutputOption, TheReportToAFile) {
  e2e::TempDir tmp;
  e2e::file_at(tmp / "a/x.c", "one", 1700000000);
  e2e::file_at(tmp / "b/x.c", "three", 1700000000);
  const e2e::Result listing = run_tavorin({"a", "b"}, tmp.path());
  e2e::write_file(tmp / "out.txt", std::string(5000, '#'));
  e2e::Result r = run_tavorin({"--output=out.txt", "a", "b"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::read_file(tmp / "out.txt"), listing.out);
  r = run_tavorin({"--format=html", "--output", "page.html", "a", "b"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(from_page(e2e::read_file(tmp / "page.html")).size(), 1u);

  const std::string prog = e2e::tavorin_path();
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {{"--output=a", "a", "b"}, 1, prog + ": a: Is a directory\n"},
      {{"--status", "--output=no/such", "a", "b"},
       2,
       prog + ": no/such: No such file or directory\n"},
      {{"--output=/dev/full", "a", "b"}, 1, prog + ": write error: No space left on device\n"},
      {{"--status", "--format=html", "--output=/dev/full", "a", "b"},
       2,
       prog + ": write error: No space left on device\n"},
  };
  for (const Row& row : rows) {
    r = run_tavorin(row.args, tmp.path());
    EXPECT_EQ(r.status, row.status) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.err, row.err) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
