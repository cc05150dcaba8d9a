// An outside oracle for the comparison: on a generated pair of trees, the names the program
// lists as differing or as present on one side only under -r -c must be exactly those that
// `diff -rq` reports.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/trees.h"

namespace {

using e2e::TempDir;

using e2e::columns;
using e2e::offset_of_column;

std::string trim_leading_blanks(const std::string& s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// --- the generated pair of trees --------------------------------------------------------------

// What the plan made different, in the notation of the reports below: "differ:PATH",
// "onlyA:PATH", "onlyB:PATH".
std::set<std::string> differences(const trees::Plan& plan) {
  std::set<std::string> made;
  for (const trees::Pair& p : plan.pairs) {
    if (p.kind == trees::Kind::BytesDiffer || p.kind == trees::Kind::SizesDiffer)
      made.insert("differ:" + p.path);
    if (p.kind == trees::Kind::FileOneSide || p.kind == trees::Kind::DirOneSide)
      made.insert(std::string(p.side == trees::Side::A ? "onlyA:" : "onlyB:") + p.path);
  }
  return made;
}

// --- reading the two reports ------------------------------------------------------------------

// diff -rq A B, run in the directory that holds A and B.
std::set<std::string> parse_diff(const std::string& out, std::vector<std::string>& unknown) {
  std::set<std::string> found;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = out.substr(pos, nl - pos);
    const std::string files = "Files A/", and_b = " and B/", differ = " differ";
    if (line.rfind(files, 0) == 0 && line.size() > differ.size() &&
        line.compare(line.size() - differ.size(), differ.size(), differ) == 0) {
      std::string middle = line.substr(files.size(), line.size() - files.size() - differ.size());
      std::size_t split = middle.find(and_b);
      if (split != std::string::npos &&
          middle.substr(0, split) == middle.substr(split + and_b.size())) {
        found.insert("differ:" + middle.substr(0, split));
        continue;
      }
    }
    if (line.rfind("Only in ", 0) == 0) {
      std::string rest = line.substr(8);
      std::size_t colon = rest.find(": ");
      if (colon != std::string::npos && (rest[0] == 'A' || rest[0] == 'B')) {
        std::string dir = rest.substr(0, colon);  // "A" or "A/sub"
        std::string name = rest.substr(colon + 2);
        std::string rel = dir.size() > 1 ? dir.substr(2) + "/" + name : name;
        found.insert(std::string("only") + rest[0] + ":" + rel);
        continue;
      }
    }
    unknown.push_back(line);
  }
  return found;
}

// The header of a pair: "A" + rel padded, a blank, "B" + rel padded; gives rel ("" or "/sub").
bool parse_header(const std::string& line, std::string& rel) {
  std::string s = line.substr(0, line.find_last_not_of(' ') + 1);
  for (std::size_t n = 0; 2 * n + 3 <= s.size(); ++n) {
    std::string candidate = s.substr(1, n);
    if (s[0] != 'A' || (n > 0 && candidate[0] != '/')) continue;
    std::string tail = "B" + candidate;
    if (s.compare(s.size() - tail.size(), tail.size(), tail) != 0) continue;
    std::string middle = s.substr(1 + n, s.size() - tail.size() - 1 - n);
    if (!middle.empty() && middle.find_first_not_of(' ') == std::string::npos) {
      rel = candidate;
      return true;
    }
  }
  return false;
}

// The program's listing: "differ:PATH" for '#', "onlyA:PATH" / "onlyB:PATH" for one side, and
// "same:PATH" or "blank:PATH" for '=' and ' ' pairs (neither expected here).
std::set<std::string> parse_listing(const std::string& out, std::vector<std::string>& unknown) {
  std::set<std::string> found;
  bool expect_header = true;
  std::string rel;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = out.substr(pos, nl - pos);
    if (line.empty()) {
      expect_header = true;
      continue;
    }
    if (expect_header) {
      if (!parse_header(line, rel)) unknown.push_back("header: " + line);
      expect_header = false;
      continue;
    }
    // Columns 1-39 describe A's entry, column 40 holds the mark, 41-79 B's entry; a name takes
    // the first 12 columns of its half, right-aligned.
    std::size_t mark_at = offset_of_column(line, 39);
    if (mark_at >= line.size()) {
      unknown.push_back("short: " + line);
      continue;
    }
    std::string left = line.substr(0, mark_at), right = line.substr(mark_at + 1);
    char mark = line[mark_at];
    std::string left_name = trim_leading_blanks(left.substr(0, offset_of_column(left, 12)));
    std::string right_name = trim_leading_blanks(right.substr(0, offset_of_column(right, 12)));
    std::string prefix = rel.empty() ? "" : rel.substr(1) + "/";
    if (left_name.empty() && mark == ' ' && !right_name.empty() && columns(right) == 39) {
      found.insert("onlyB:" + prefix + right_name);
    } else if (!left_name.empty() && mark == ' ' && right.empty() && columns(left) == 39) {
      found.insert("onlyA:" + prefix + left_name);
    } else if (!left_name.empty() && left_name == right_name && columns(right) == 39) {
      const char* kind = mark == '#' ? "differ:" : mark == '=' ? "same:" : "blank:";
      found.insert(kind + prefix + left_name);
    } else {
      unknown.push_back(line);
    }
  }
  return found;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

std::vector<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& x : a)
    if (!b.count(x)) out.push_back(x);
  return out;
}

TEST(OracleDiff, SameDifferencesAsDiffOnAGeneratedTree) {
  TempDir root;
  const trees::Plan plan = trees::generate(trees::diff_profile(), 20240611);
  trees::plant(plan, root.path());
  // The generator made every kind of difference it is meant to check.
  ASSERT_GE(plan.files(), 300);
  ASSERT_GT(plan.count(trees::Kind::BytesDiffer), 5);
  ASSERT_GT(plan.count(trees::Kind::SizesDiffer), 5);
  ASSERT_GT(plan.count(trees::Kind::FileOneSide), 5);
  ASSERT_GT(plan.count(trees::Kind::DirOneSide), 2);

  e2e::Result d = e2e::run_program({"diff", "-rq", "A", "B"}, root.path(), {"LC_ALL=C"});
  ASSERT_EQ(d.status, 1) << d.err;
  std::vector<std::string> unknown_diff;
  std::set<std::string> by_diff = parse_diff(d.out, unknown_diff);
  ASSERT_TRUE(unknown_diff.empty()) << "unread diff lines:\n" << join(unknown_diff);
  // The oracle agrees with what was made.
  ASSERT_EQ(by_diff, differences(plan));

  e2e::Result t = e2e::run_tavorin({"-r", "-c", "A", "B"}, root.path(), {"TZ=UTC"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.err, "");
  std::vector<std::string> unknown_listing;
  std::set<std::string> by_listing = parse_listing(t.out, unknown_listing);
  EXPECT_TRUE(unknown_listing.empty()) << "lines off the layout:\n" << join(unknown_listing);

  EXPECT_TRUE(minus(by_listing, by_diff).empty()) << "listed, but not reported by diff:\n"
                                                  << join(minus(by_listing, by_diff));
  EXPECT_TRUE(minus(by_diff, by_listing).empty()) << "reported by diff, but not listed:\n"
                                                  << join(minus(by_diff, by_listing));

  // The names that make parsing hard did take part.
  bool blank = false, utf8 = false, wide = false;
  for (const std::string& p : by_listing) {
    blank |= p.find(' ') != std::string::npos;
    utf8 |= p.find("é") != std::string::npos;
    wide |= p.find("日本語") != std::string::npos || p.find("文書") != std::string::npos;
  }
  EXPECT_TRUE(blank && utf8 && wide);
}

}  // namespace
