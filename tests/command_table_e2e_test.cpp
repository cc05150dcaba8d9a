// The table of command-line contexts and hostile names, run for real: each template through -e
// and through -b piped to sh, with a probe program that records the words it is given. The
// probe must get each value byte for byte (or the pair is refused where no form can pass it),
// and a snapshot of the tree with a canary file shows that nothing else was created, changed
// or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using e2e::TempDir;
namespace fs = std::filesystem;

constexpr std::int64_t kT = 1700000000;

// Every entry under root, by relative path: a directory as "<dir>", a file as its contents.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(e.path(), root).string();
    entries[key] = e.is_directory() ? "<dir>" : e2e::read_file(e.path().string());
  }
  return entries;
}

// The words the probe recorded, each ended by a NUL, one run per line of the record.
std::vector<std::string> recorded(const std::string& path) {
  std::vector<std::string> words;
  if (!fs::exists(path)) return words;
  const std::string text = e2e::read_file(path);
  std::string word;
  for (char c : text) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

bool has(const std::string& s, std::string_view bytes) {
  return s.find_first_of(bytes) != std::string::npos;
}
// Needs quoting: anything but letters, digits, bytes from 0x80 up and "_-./,:+=@%".
bool needs_quotes(const std::string& v) {
  for (char c : v) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || b >= 0x80 ||
          std::string_view("_-./,:+=@%").find(c) != std::string_view::npos))
      return true;
  }
  return false;
}

// One context: a template, what the probe must receive for a value v, and when the value is
// refused instead (no form reads back byte for byte there).
struct Context {
  const char* name;
  std::string command_template;
  std::function<std::string(const std::string&)> receives;
  std::function<bool(const std::string&)> refused;
  std::string creates;  // a file the command makes beside the value ("" none): v + creates
};

std::string same(const std::string& v) { return v; }
bool never(const std::string&) { return false; }
bool line_break(const std::string& v) { return has(v, "\n"); }

const std::vector<Context>& contexts() {
  static const std::vector<Context> table = {
      {"outside quotes", "probe $1", same, never, ""},
      {"in a word", "probe x$1y", [](const std::string& v) { return "x" + v + "y"; }, never, ""},
      {"double quotes", "probe \"<$1>\"", [](const std::string& v) { return "<" + v + ">"; }, never,
       ""},
      {"single quotes", "probe '<$1>'", [](const std::string& v) { return "<" + v + ">"; }, never,
       ""},
      {"after a backslash", "probe \\$1", same, never, ""},
      {"a redirected file", "probe $1 > $1.out", same, never, ".out"},
      {"command substitution in double quotes", "command probe \"$(printf '%s.' $1)\"",
       [](const std::string& v) { return v + "."; }, never, ""},
      {"backquotes in double quotes", "command probe \"`printf '%s.' $1`\"",
       [](const std::string& v) { return v + "."; },
       [](const std::string& v) { return has(v, "\""); }, ""},
      {"nested command substitution", "command probe \"$(printf '%s' \"$(printf '%s.' $1)\")\"",
       [](const std::string& v) { return v + "."; }, never, ""},
      {"a comment", "probe $1 # $1", same, line_break, ""},
      {"a here-document", "command probe \"$(cat <<EOF\nx$1y\nEOF\n)\"",
       [](const std::string& v) { return "x" + v + "y"; }, line_break, ""},
      {"a quoted here-document", "command probe \"$(cat <<'EOF'\nx$1y\nEOF\n)\"",
       [](const std::string& v) { return "x" + v + "y"; }, line_break, ""},
      {"a parameter's word", "command probe \"${TAVORIN_UNSET_VARIABLE:-$1}\"", same, needs_quotes,
       ""},
  };
  return table;
}

// Names that mean something to sh, each made a file of the tree.
const std::vector<std::string>& names() {
  static const std::vector<std::string> table = {
      "a b",
      "tab\there",
      "new\nline",
      "-rf",
      "\xFF\xFE",
      "$(touch pwned)",
      "`touch pwned`",
      "it's",
      "say \"hi\"",
      "end\\",
      "*",
      "?",
      "2>x",
      "1>&2",
      "x;touch pwned",
      "a&&touch pwned",
      "p|q",
      "<in",
      ">victim",
      "#x",
      "$HOME",
      "~",
      "{a,b}",
      "[ab]",
      "!x",
      "(x)",
      "a=b",
      "\\",
      "^x",
      "%x%",
  };
  return table;
}

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = t / "bin";
    e2e::make_dirs(bin);
    e2e::write_file(bin + "/probe",
                    "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done >>\"$PROBE_RECORD\"\n");
    ASSERT_EQ(chmod((bin + "/probe").c_str(), 0755), 0);
    env = {"PATH=" + bin + ":/usr/bin:/bin", "PROBE_RECORD=" + record(), "HOME=/nonexistent"};
  }

  std::string record() const { return t / "record"; }

  // A fresh tree in work/: src/<name>, an empty dst/ and the canary.
  void new_tree(const std::string& name) {
    fs::remove_all(t / "work");
    e2e::file_at(t / "work/src/" + name, "contents of the file\n", kT);
    e2e::make_dirs(t / "work/dst");
    e2e::write_file(t / "work/victim", "the canary\n");
    fs::remove(record());
  }

  TempDir t;
  std::string bin;
  std::vector<std::string> env;
};

TEST_F(CommandTable, EachValueArrivesWholeAndNothingElseHappens) {
  const std::string work = t / "work";
  for (const Context& c : contexts()) {
    for (const std::string& name : names()) {
      const std::string value = "src/" + name;
      const bool refused = c.refused(value);
      for (const bool piped : {false, true}) {
        new_tree(name);
        const auto before = snapshot(work);
        const std::string what = std::string(c.name) + " / " + ::testing::PrintToString(name) +
                                 (piped ? " / -b | sh" : " / -e");
        e2e::Result r;
        if (piped)
          r = e2e::run_program({"/bin/sh", "-c", "\"$0\" -b \"$1\" src dst | sh",
                                e2e::tavorin_path(), c.command_template},
                               work, env);
        else
          r = e2e::run_tavorin({"-e", c.command_template, "src", "dst"}, work, env);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        auto after = snapshot(work);
        if (refused) {
          EXPECT_NE(r.err.find(": cannot be passed to a command: "), std::string::npos)
              << what << "\n"
              << r.err;
          EXPECT_EQ(r.out, "") << what;
          EXPECT_TRUE(recorded(record()).empty()) << what;
        } else {
          EXPECT_EQ(r.err, "") << what;
          EXPECT_EQ(recorded(record()), std::vector<std::string>{c.receives(value)}) << what << "\n"
                                                                                     << r.out;
          if (!c.creates.empty()) {
            EXPECT_EQ(after.erase(value + c.creates), 1u) << what;
          }
        }
        EXPECT_EQ(after, before) << what << "\n" << r.out;
      }
    }
  }
}

// A directory whose name is a digit, written before '>': an argument, never a handle.
TEST_F(CommandTable, DigitsBeforeARedirectionStayAnArgument) {
  const std::string work = t / "work";
  for (const std::string dir : {"2", "1", "0"}) {
    fs::remove_all(work);
    e2e::file_at(work + "/" + dir + "/f", "x\n", kT);
    e2e::make_dirs(work + "/dst");
    fs::remove(record());
    for (const bool piped : {false, true}) {
      const std::string line = "probe ${DIR1}>out";
      fs::remove(record());
      const e2e::Result r =
          piped ? e2e::run_program({"/bin/sh", "-c", "\"$0\" -b \"$1\" \"$2\" dst | sh",
                                    e2e::tavorin_path(), line, dir},
                                   work, env)
                : e2e::run_tavorin({"-e", line, dir, "dst"}, work, env);
      EXPECT_EQ(r.err, "") << dir;
      EXPECT_EQ(recorded(record()), std::vector<std::string>{dir}) << dir << " " << piped;
      EXPECT_TRUE(fs::exists(work + "/out")) << dir;
      fs::remove(work + "/out");
    }
  }
}

}  // namespace
