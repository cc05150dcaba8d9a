// The long options' table (tests/options_table.txt) on the trees of tests/options_tree.sh, run
// by the built program; and the JSON format read back by Python, every name with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e_support.h"

namespace {

using e2e::run_tavorin;

const std::string kSource = TAVORIN_SOURCE_DIR;

// One row of the table.
struct Row {
  int line = 0;  // where it starts in the table
  bool listing = false;
  std::vector<std::string> args;
  std::string out;  // expected standard output, normalised for a listing
  std::string err;  // expected lines of standard error, after the prefix
  int status = 0;
};

// The words of a row's command line: split at blanks, '...' quoting.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : text) {
    if (c == '\'') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) out.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  return out;
}

// The rows of the table whose tags hold for this host and readability.
std::vector<Row> read_table(bool readable) {
  std::ifstream in(kSource + "/tests/options_table.txt");
  const std::regex tagged(
      "^((posix|windows|readable|unreadable)(,(posix|windows|readable|"
      "unreadable))*):(.*)$");
  std::vector<Row> rows;
  std::string line;
  int number = 0;
  bool in_row = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) {
      in_row = false;
      continue;
    }
    if (!in_row) {
      if (line[0] == '#') continue;
      Row row;
      row.line = number;
      row.listing = line[0] == 'L';
      row.args = words(line.substr(2));
      rows.push_back(row);
      in_row = true;
      continue;
    }
    std::smatch m;
    if (std::regex_match(line, m, tagged)) {
      bool holds = true;
      std::stringstream tags(m[1].str());
      for (std::string tag; std::getline(tags, tag, ',');) {
        if (tag == "windows") holds = false;
        if (tag == "readable" && !readable) holds = false;
        if (tag == "unreadable" && readable) holds = false;
      }
      if (!holds) continue;
      line = m[5].str();
    }
    Row& row = rows.back();
    if (line.starts_with("? "))
      row.status = std::stoi(line.substr(2));
    else if (line.starts_with("! "))
      row.err += line.substr(2) + "\n";
    else
      row.out += line + "\n";
  }
  return rows;
}

std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A listing as the table shows it: "[dir1 dir2]" for a header, "left mark right" for an entry.
std::string normalise(const std::string& listing) {
  std::istringstream in(listing);
  std::string out;
  bool header_next = true;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      header_next = true;
      continue;
    }
    if (header_next) {
      const std::vector<std::string> w = split_words(line);
      out += "[" + w.at(0) + " " + w.at(1) + "]\n";
      header_next = false;
    } else if (line.compare(0, 40, std::string(40, ' ')) == 0) {
      out += "- | " + split_words(line.substr(40)).at(0) + "\n";
    } else {
      const char mark = line.at(39);
      const std::vector<std::string> right =
          line.size() > 40 ? split_words(line.substr(40)) : std::vector<std::string>{};
      out += split_words(line).at(0) + " " + (mark == ' ' ? '|' : mark) + " " +
             (right.empty() ? "-" : right[0]) + "\n";
    }
  }
  return out;
}

// Standard error as the table shows it: each line after the program's name and ": ", those
// naming copy/secret left out where it cannot be read (how its trouble is told is not the
// table's).
std::string errors(const std::string& err, bool readable) {
  const std::string prefix = e2e::tavorin_path() + ": ";
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!readable && line.find("copy/secret") != std::string::npos) continue;
    out += (line.starts_with(prefix) ? line.substr(prefix.size()) : line) + "\n";
  }
  return out;
}

TEST(LongOptionsTable, EveryRowOnTheTrees) {
  e2e::TempDir tmp;
  const e2e::Result made =
      e2e::run_program({"bash", kSource + "/tests/options_tree.sh", tmp.path()});
  ASSERT_EQ(made.status, 0) << made.err;
  const bool readable = access((tmp / "copy/secret").c_str(), R_OK | X_OK) == 0;
  const std::vector<Row> rows = read_table(readable);
  ASSERT_GT(rows.size(), 20u);
  for (const Row& row : rows) {
    const e2e::Result r = run_tavorin(row.args, tmp.path());
    std::string out = row.listing ? normalise(r.out) : r.out;
    for (std::size_t at; (at = out.find('\0')) != std::string::npos;) out.replace(at, 1, "\\0\n");
    const std::string where = "options_table.txt:" + std::to_string(row.line);
    EXPECT_EQ(out, row.out) << where;
    EXPECT_EQ(errors(r.err, readable), row.err) << where;
    EXPECT_EQ(r.status, row.status) << where;
  }
}

// Hex of bytes, as tests/json_names.py prints them.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Every record of --format=json parses on its own with Python's json module, and gives back
// every name and link target byte for byte: UTF-8, control bytes, quotes, backslashes, line
// breaks, and bytes that are not UTF-8, at every depth.
TEST(JsonFormat, PythonReadsEveryNameBack) {
  e2e::TempDir tmp;
  const std::vector<std::string> names = {
      "plain.c",      "日本語.txt", "caf\xe9",     "\xff\xfe",  "tab\there",
      "new\nline",    "quote\"d",   "back\\slash", "-leading",  "\x01\x1b[2J",
      "\xed\xa0\x80", "emoji 😀",    "sp ace",      "trail\xc3", "a\xc3\xa9\x80z",
  };
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    e2e::file_at(tmp / ("a/" + name), "left", 1700000000);
    e2e::file_at(tmp / ("a/sub\xf0/" + name), "x", 1700000000);
    e2e::file_at(tmp / ("b/sub\xf0/" + name), "y", 1700000000);
    expected.push_back(hex(name) + " - -");
    expected.push_back(hex("sub\xf0/" + name) + " - -");
  }
  const std::string target = "../to \xfe\n\"there\"";
  e2e::symlink_at(target, tmp / "a/link", 1700000000);
  e2e::symlink_at("plain", tmp / "b/link", 1700000000);
  expected.push_back(hex("link") + " " + hex(target) + " " + hex("plain"));

  const e2e::Result r =
      run_tavorin({"-r", "-s", "--format=json", "--no-dereference", "a", "b"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  e2e::write_file(tmp / "records.json", r.out);
  const e2e::Result read = e2e::run_program(
      {"sh", "-c", "python3 \"$0\" < records.json", kSource + "/tests/json_names.py"}, tmp.path());
  ASSERT_EQ(read.status, 0) << read.err;
  std::vector<std::string> got;
  std::istringstream in(read.out);
  for (std::string line; std::getline(in, line);) got.push_back(line);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// The README's example of a verdict: an exact copy exits 0, and 1 once a file in it changes.
TEST(StatusVerdict, AnExactCopyAndAChangedOne) {
  e2e::TempDir tmp;
  e2e::file_at(tmp / "src/main.c", "int main;\n", 1700000000);
  e2e::file_at(tmp / "src/lib/util.c", "int util;\n", 1700000000);
  ASSERT_EQ(e2e::run_program({"cp", "-a", "src", "copy"}, tmp.path()).status, 0);
  const e2e::Result same = run_tavorin({"-r", "--status", "src", "copy"}, tmp.path());
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
  e2e::write_file(tmp / "copy/lib/util.c", "int util = 1;\n");
  const e2e::Result changed = run_tavorin({"-r", "--status", "src", "copy"}, tmp.path());
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("util.c"), std::string::npos);
  // Without --status the statuses of the letters stand.
  EXPECT_EQ(run_tavorin({"-r", "src", "copy"}, tmp.path()).status, 0);
  EXPECT_EQ(run_tavorin({"-r", "--status", "src", "nosuch"}, tmp.path()).status, 2);
}

}  // namespace
