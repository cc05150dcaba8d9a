// Fuzzes the whole program on the fake host. The input decodes into a plan: a pair of small
// trees (names from an awkward alphabet, files with contents, sizes, time stamps and attributes,
// sub-directories on one side or both, directories that claim an ancestor's identity as a link
// would), an argument vector (options, templates, operands of every kind) and faults (the nth
// call of a service failing once or for good). The plan runs under both rule sets, and every
// end is checked: the status and the messages that go with it, handles and blocks left behind,
// and the shape of the listing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "argexpand/memory.h"
#include "argexpand/xargs.h"
#include "driver/driver.h"
#include "fuzz/support.h"
#include "host/testing/fake_host.h"
#include "kernel/names.h"
#include "report/width.h"
#include "tests/usage_text.h"

namespace {

using namespace tavorin;
using tavorin::fuzz::consume_name;
using tavorin::fuzz::quoted;
using tavorin::fuzz::rarely;
using tavorin::fuzz::trace;
using tavorin::fuzz::unquotable;
using Service = FakeHost::Service;

// Names of special files (FIFOs, sockets, devices) begin so, and no other name holds '%': the
// host can tell when one is opened.
constexpr std::string_view kSpecialPrefix = "%fifo";

// One entry of the plan's trees, on the left side, the right side or both.
struct Entry {
  int parent = -1;  // index of the parent entry; -1: the root
  std::string name;
  unsigned sides = 3;                // 1: left tree, 2: right tree, 3: both
  bool dir[2] = {false, false};      // a directory on that side, else a file
  bool special[2] = {false, false};  // a file that is a FIFO, socket or device
  bool same_file = false;            // both sides special: one and the same file
  std::string contents[2];
  std::optional<std::int64_t> size[2];  // a size other than the contents' length
  std::uint8_t attributes[2] = {0, 0};
  std::uint16_t time[2] = {0, 0}, date[2] = {0x21, 0x21};
  std::optional<std::int64_t> full_time[2];
  int link[2] = {-1, -1};  // directories: takes the identity of the ancestor this many
                           // levels up (0: the parent)
};

// An operand as the plan names it, spelled for each rule set when the plan runs.
struct Operand {
  enum Kind {
    Root,
    RootOtherCase,
    DotRoot,
    RootSlash,
    AbsoluteRoot,
    EntryPath,
    Dot,
    DotDot,
    Nothing,
    Empty,
    Text,
    TopFile,
    DriveRelative,
    Drive,
    RootDir,
    Pattern,
    Kinds
  };
  Kind kind = Root;
  int side = 0;      // Root-like kinds and EntryPath: 0 left tree, 1 right tree
  int entry = 0;     // EntryPath: the entry named, modulo the number of entries (none: the root)
  std::string text;  // Text: the operand itself; Pattern: a wildcard word, typed unquoted
};

struct Fault {
  Service service;
  int nth;
  bool forever;
};

struct Plan {
  std::vector<Entry> entries;
  // The configuration file beside the program: option groups on lines; none when empty. A
  // lone CR in it must end the run before anything is compared.
  std::string config;
  bool config_cr = false;
  bool no_sort = false;              // XARGS holds NO_SORT
  std::vector<std::string> options;  // option elements, in order, before the operands
  std::vector<Operand> operands;
  // What the options ask for, as the option elements were made.
  bool compare_content = false, same_only = false, print_same = false, command_mode = false;
  bool bad_usage = false, help = false, version = false;
  std::vector<Fault> faults;
  bool terminal = false, reader_gone = false;
  std::size_t short_reads = 0;
};

// --- decoding the plan ---------------------------------------------------------------------

// Up to six bytes of 'a' and 'b', so that equal contents are common.
std::string consume_contents(FuzzedDataProvider& fdp) {
  std::string s(fdp.ConsumeIntegralInRange(0, 6), 'a');
  for (char& c : s)
    if (fdp.ConsumeBool()) c = 'b';
  return s;
}

// The sides on which entry e (-1: the roots) is a directory.
unsigned dir_sides(const Plan& plan, int e) {
  if (e < 0) return 3;
  const Entry& d = plan.entries[e];
  return ((d.sides & 1) && d.dir[0] ? 1u : 0u) | ((d.sides & 2) && d.dir[1] ? 2u : 0u);
}

void decode_tree(FuzzedDataProvider& fdp, Plan& plan) {
  static constexpr std::uint16_t kTimes[] = {0x0000, 0x6000, 0x6001, 0xBF7D};
  static constexpr std::uint16_t kDates[] = {0x0021, 0x5821, 0x0000, 0xFFFF};
  std::set<std::pair<int, std::string>> taken;  // (parent, name key), so that names never merge
  for (int k = fdp.ConsumeIntegralInRange(0, 20); k > 0; --k) {
    Entry e;
    e.parent = fdp.ConsumeIntegralInRange<int>(-1, static_cast<int>(plan.entries.size()) - 1);
    const unsigned parent_sides = dir_sides(plan, e.parent);
    if (parent_sides == 0) continue;
    e.sides = fdp.ConsumeIntegralInRange(1u, 3u) & parent_sides;
    if (e.sides == 0) e.sides = parent_sides;
    e.name = consume_name(fdp, 3, /*tree_names=*/true);
    e.dir[0] = rarely(fdp, 4);
    e.dir[1] = rarely(fdp, 8) ? !e.dir[0] : e.dir[0];
    for (int s = 0; s < 2; ++s) e.special[s] = !e.dir[s] && rarely(fdp, 8);
    if (e.special[0] || e.special[1]) {
      e.name = std::string(kSpecialPrefix) + std::to_string(plan.entries.size());
      e.same_file = e.sides == 3 && e.special[0] && e.special[1] && fdp.ConsumeBool();
    } else {
      std::erase(e.name, '%');
      e.name = tavorin::fuzz::tree_name(e.name);
    }
    // Names that a directory cannot hold, or that case-folding would merge with a sibling.
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    if (!taken.insert({e.parent, name_key(kDosRules, e.name)}).second) continue;
    const bool alike = !rarely(fdp, 4);
    for (int s = 0; s < 2; ++s) {
      if (s == 1 && alike) {
        e.contents[1] = e.contents[0];
        e.size[1] = e.size[0];
        e.attributes[1] = e.attributes[0];
        e.time[1] = e.time[0];
        e.date[1] = e.date[0];
        e.full_time[1] = e.full_time[0];
        e.link[1] = e.link[0];
        if (fdp.ConsumeBool()) e.contents[1] = consume_contents(fdp);
        break;
      }
      e.contents[s] = consume_contents(fdp);
      e.time[s] = kTimes[fdp.ConsumeIntegralInRange(0, 3)];
      e.date[s] = kDates[fdp.ConsumeIntegralInRange(0, 3)];
      switch (fdp.ConsumeIntegralInRange(0, 15)) {
        case 0: e.size[s] = e.contents[s].size() + 1; break;
        case 1: e.size[s] = e.contents[s].empty() ? 0 : e.contents[s].size() - 1; break;
        case 2: e.size[s] = 300000; break;  // more than one block of the content comparison
        default: break;
      }
      if (rarely(fdp, 8))
        e.attributes[s] =
            fdp.ConsumeIntegral<std::uint8_t>() & (kAttrReadOnly | kAttrHidden | kAttrSystem);
      if (rarely(fdp, 16)) {
        static constexpr std::int64_t kFull[] = {-1, 0, 4354819200, 1LL << 40};
        e.full_time[s] = kFull[fdp.ConsumeIntegralInRange(0, 3)];
      }
      if (rarely(fdp, 8)) e.link[s] = fdp.ConsumeIntegralInRange(0, 3);
    }
    plan.entries.push_back(std::move(e));
  }
  // Now and then a chain of sub-directories on both sides, with a file at its bottom that may
  // differ. (Past the 256 levels whose directories the walk keeps open, the fake host's cost
  // grows with the square of the depth: the deep walk is left to the walk's own tests.)
  if (rarely(fdp, 16)) {
    const int depth = fdp.ConsumeIntegralInRange(1, 16);
    // No other name holds '%', so the chain meets no sibling.
    std::string name = consume_name(fdp, 1, /*tree_names=*/true);
    std::erase(name, '%');
    name = tavorin::fuzz::tree_name(name) + '%';
    int parent = -1;
    for (int level = 0; level < depth; ++level) {
      Entry e;
      e.parent = parent;
      e.name = name;
      e.dir[0] = e.dir[1] = true;
      parent = static_cast<int>(plan.entries.size());
      plan.entries.push_back(std::move(e));
    }
    Entry bottom;
    bottom.parent = parent;
    bottom.name = "bottom";
    bottom.contents[0] = "a";
    bottom.contents[1] = fdp.ConsumeBool() ? "a" : "b";
    plan.entries.push_back(std::move(bottom));
  }
}

// True for the bytes that end the argument text (a CR ends the run, in fact): typed words hold
// neither.
bool ends_text(char c) { return c == '\r' || c == '\0'; }

// A command template from the substitution's tokens and the command line's operators.
std::string consume_template(FuzzedDataProvider& fdp) {
  static constexpr const char* kParts[] = {
      "echo", " ", "$1", "$2", "${DIR1}", "${DIR2}", "$$",   "|", ">",  "<",   ">>",
      "\"",   "'", "cp", "$",  "{",       "}",       "2>&1", "/", "\\", "x.c", "${DIR"};
  std::string t;
  for (int k = fdp.ConsumeIntegralInRange(0, 6); k > 0; --k)
    t += rarely(fdp, 8) ? consume_name(fdp, 2) : kParts[fdp.ConsumeIntegralInRange(0, 21)];
  std::erase_if(t, ends_text);
  return t;
}

void decode_arguments(FuzzedDataProvider& fdp, Plan& plan) {
  static constexpr char kLetters[] = "SacdklrstVrc";  // -r and -c twice as often
  if (rarely(fdp, 4)) {
    // Option groups whose loss (an open or a read of the file failing) only relaxes what the
    // checks expect: no -S. Lines end in LF or CR LF; after a Ctrl-Z nothing counts.
    static constexpr char kConfigLetters[] = "rctkadsV";
    static constexpr const char* kEnds[] = {"\n", "\r\n", " "};
    for (int k = fdp.ConsumeIntegralInRange(1, 3); k > 0; --k) {
      std::string group = "-";
      for (int n = fdp.ConsumeIntegralInRange(1, 2); n > 0; --n) {
        const char c = kConfigLetters[fdp.ConsumeIntegralInRange(0, 7)];
        group += c;
        plan.compare_content |= c == 'c';
        plan.print_same |= c == 's';
      }
      plan.config += group + kEnds[fdp.ConsumeIntegralInRange(0, 2)];
    }
    if (rarely(fdp, 4)) plan.config += "\x1a-S\n";
    if (rarely(fdp, 16)) {
      // A CR that is no line end (a space follows it), before any Ctrl-Z.
      const std::size_t end = std::min(plan.config.find('\x1a'), plan.config.size());
      plan.config.insert(fdp.ConsumeIntegralInRange<std::size_t>(0, end), "\r ");
      plan.config_cr = true;
    }
  }
  plan.no_sort = rarely(fdp, 4);
  for (int k = fdp.ConsumeIntegralInRange(0, 5); k > 0; --k) {
    const int kind = fdp.ConsumeIntegralInRange(0, 15);
    if (kind <= 9) {
      std::string group = "-";
      for (int n = fdp.ConsumeIntegralInRange(1, 3); n > 0; --n) {
        const char c = kLetters[fdp.ConsumeIntegralInRange(0, 11)];
        group += c;
        plan.compare_content |= c == 'c';
        plan.same_only |= c == 'S';
        plan.print_same |= c == 's';
        plan.version |= c == 'V';
        if (c == 'l') plan.command_mode = false;
      }
      plan.options.push_back(group);
    } else if (kind <= 12) {
      const std::string letter = fdp.ConsumeBool() ? "-b" : "-e";
      const std::string t = consume_template(fdp);
      if (kind == 12 && !t.empty()) {
        plan.options.push_back(letter + t);
      } else {
        plan.options.push_back(letter);
        plan.options.push_back(t);
      }
      plan.command_mode = true;
    } else if (kind == 13) {
      plan.options.push_back("--");
      break;
    } else if (kind == 14) {
      plan.options.push_back("-h");
      plan.help = true;
      break;
    } else {
      plan.options.push_back(fdp.ConsumeBool() ? "-x" : "-r?");
      plan.bad_usage = true;
      break;
    }
  }
  // Mostly operands that name the trees (the first the left one, the second the right one),
  // so that most plans get as far as a comparison.
  static constexpr Operand::Kind kTreeKinds[] = {
      Operand::Root,         Operand::Root,          Operand::DotRoot,   Operand::RootSlash,
      Operand::AbsoluteRoot, Operand::DriveRelative, Operand::EntryPath, Operand::EntryPath};
  // Two operands when the input runs out.
  const int operands = (fdp.ConsumeIntegralInRange(0, 4) + 2) % 5;
  for (int k = 0; k < operands; ++k) {
    Operand o;
    if (!rarely(fdp, 4)) {
      o.kind = kTreeKinds[fdp.ConsumeIntegralInRange(0, 7)];
      o.side = rarely(fdp, 8) ? 1 - k % 2 : k % 2;
    } else {
      o.kind = static_cast<Operand::Kind>(fdp.ConsumeIntegralInRange<int>(0, Operand::Kinds - 1));
      o.side = fdp.ConsumeIntegralInRange(0, 1);
    }
    if (o.kind == Operand::EntryPath) o.entry = fdp.ConsumeIntegralInRange(0, 255);
    if (o.kind == Operand::Pattern) {
      static constexpr const char* kPrefixes[] = {"", "L/", "R/", "./"};
      static constexpr const char* kParts[] = {"*", "?", "*.*", "[a-c]", "[^b]", "{",   ",",
                                               "}", "a", "B",   "%*",    ".",    "x.c", "/*"};
      o.text = kPrefixes[fdp.ConsumeIntegralInRange(0, 3)];
      for (int n = fdp.ConsumeIntegralInRange(1, 3); n > 0; --n)
        o.text += kParts[fdp.ConsumeIntegralInRange(0, 13)];
    }
    if (o.kind == Operand::Text) {
      o.text = consume_name(fdp, 4);
      std::erase_if(o.text, ends_text);
      // An operand that the scanner would take for options would make the plan's flags wrong.
      if (o.text.size() > 1 && o.text[0] == '-') o.text.insert(0, "x");
    }
    plan.operands.push_back(o);
  }
}

void decode_faults(FuzzedDataProvider& fdp, Plan& plan) {
  for (int k = fdp.ConsumeIntegralInRange(0, 3); k > 0; --k) {
    Fault f;
    f.service = static_cast<Service>(
        fdp.ConsumeIntegralInRange<int>(0, static_cast<int>(Service::Count_) - 1));
    f.nth = fdp.ConsumeIntegralInRange(1, fdp.ConsumeBool() ? 8 : 200);
    f.forever = fdp.ConsumeBool();
    plan.faults.push_back(f);
  }
  plan.terminal = fdp.ConsumeBool();
  plan.reader_gone = fdp.ConsumeBool();
  plan.short_reads = fdp.ConsumeIntegralInRange(0, 3);
}

// --- running it ----------------------------------------------------------------------------

// The fake host, also telling which blocks were allocated before the walk's first directory
// search, and refusing to open a special file.
class TrackingHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  void* allocate(std::size_t size) override {
    void* b = FakeHost::allocate(size);
    if (b) order_[b] = ++allocations_;
    return b;
  }
  void* reallocate(void* block, std::size_t size) override {
    void* b = FakeHost::reallocate(block, size);
    if (b) {
      order_.erase(block);
      order_[b] = ++allocations_;
    }
    return b;
  }
  void release(void* block) override {
    order_.erase(block);
    FakeHost::release(block);
  }
  // The walk reads directories it has opened; a search by path is the argument module's.
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override {
    walk_begins();
    return FakeHost::find_first_in(dir, pattern, mask, out, error);
  }
  // Content comparison (which opens files it knows from their entries) never opens a special
  // file: its last component would begin with the special prefix. A command's redirection may.
  int open_file(std::string_view path, unsigned mode) override {
    const std::size_t cut = path.find_last_of(rules().backslash_separates ? "/\\" : "/");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (mode & kOpenKnownFile) FUZZ_CHECK(!name.starts_with(kSpecialPrefix));
    return FakeHost::open_file(path, mode);
  }
  // True when every live block was allocated before the first search (or there was none).
  bool only_blocks_from_before_the_walk() const {
    if (order_.size() != live_blocks()) return false;
    for (const auto& [block, n] : order_)
      if (searched_ && n > searched_at_) return false;
    return true;
  }

 private:
  void walk_begins() {
    if (!searched_) searched_at_ = allocations_;
    searched_ = true;
  }

  std::map<void*, std::uint64_t> order_;  // live block: its allocation number
  std::uint64_t allocations_ = 0, searched_at_ = 0;
  bool searched_ = false;
};

// How one rule set's host spells the plan's paths: every entry's, made once (a parent comes
// before its entries in the plan), since a deep chain makes them long.
class Spelling {
 public:
  Spelling(const Rules& r, const Plan& plan)
      : sep(r.drives ? '\\' : '/'), cwd(r.drives ? "C:\\WORK" : "/work") {
    for (int side = 0; side < 2; ++side) {
      roots_[side] = cwd + sep + (side ? "R" : "L");
      for (const Entry& e : plan.entries)
        paths_[side].push_back(path(side, e.parent) + sep + e.name);
    }
  }
  const char sep;
  const std::string cwd;
  const std::string& root(int side) const { return roots_[side]; }
  int entries() const { return static_cast<int>(paths_[0].size()); }
  // The path of entry e (-1: the root) in the tree of side.
  const std::string& path(int side, int e) const { return e < 0 ? roots_[side] : paths_[side][e]; }

 private:
  std::string roots_[2];
  std::vector<std::string> paths_[2];
};

void build_trees(const Plan& plan, TrackingHost& host, const Spelling& sp) {
  host.set_current_dir(host.rules().drives ? 3 : 0, sp.cwd);
  host.add_dir(sp.root(0));
  host.add_dir(sp.root(1));
  host.add_file(sp.cwd + sp.sep + "TOP.C", "top");
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& e = plan.entries[i];
    for (int s = 0; s < 2; ++s) {
      if (!(e.sides & (1u << s))) continue;
      const std::string p = sp.path(s, static_cast<int>(i));
      trace(e.dir[s] ? "dir" : e.special[s] ? "special" : "file", p);
      if (e.dir[s])
        host.add_dir(p, e.attributes[s] | kAttrDirectory, e.time[s], e.date[s]);
      else
        host.add_file(p, e.contents[s], e.attributes[s] | (e.special[s] ? kAttrSpecial : 0),
                      e.time[s], e.date[s], e.size[s]);
      if (e.full_time[s]) host.set_full_time(p, *e.full_time[s]);
    }
  }
  // Links last, once every identity exists: a directory takes the identity of an ancestor, and
  // a special file on the right may be the one on the left.
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& e = plan.entries[i];
    FileStatus left;
    if (e.same_file && host.file_status(sp.path(0, static_cast<int>(i)), left))
      host.set_id(sp.path(1, static_cast<int>(i)), left.id);
    for (int s = 0; s < 2; ++s) {
      if (!(e.sides & (1u << s)) || !e.dir[s] || e.link[s] < 0) continue;
      int up = e.parent;
      for (int n = e.link[s]; n > 0 && up >= 0; --n) up = plan.entries[up].parent;
      FileStatus status;
      if (host.file_status(sp.path(s, up), status))
        host.set_id(sp.path(s, static_cast<int>(i)), status.id);
    }
  }
}

std::string spell(const Operand& o, const Spelling& sp, bool drives) {
  const std::string root = o.side ? "R" : "L";
  switch (o.kind) {
    case Operand::Root: return root;
    case Operand::RootOtherCase: return o.side ? "r" : "l";
    case Operand::DotRoot: return std::string(".") + sp.sep + root;
    case Operand::RootSlash: return root + sp.sep;
    case Operand::AbsoluteRoot: return sp.root(o.side);
    case Operand::EntryPath: return sp.path(o.side, sp.entries() ? o.entry % sp.entries() : -1);
    case Operand::Dot: return ".";
    case Operand::DotDot: return "..";
    case Operand::Nothing: return "nothing";
    case Operand::Empty: return "";
    case Operand::Text: return o.text;
    case Operand::TopFile: return "TOP.C";
    case Operand::DriveRelative: return drives ? "c:" + root : "./" + root + "/";
    case Operand::Drive: return drives ? (o.side ? "d:" : "c:") : "/";
    case Operand::RootDir: return drives ? "\\" : "/";
    case Operand::Pattern: return o.text;
    case Operand::Kinds: break;
  }
  return root;
}

// The byte offset where display column col starts in line, or npos past its end.
std::size_t offset_of_column(const Rules& rules, std::string_view line, std::size_t col) {
  std::size_t columns = 0;
  for (const auto& c : tavorin::fuzz::chars(rules, line)) {
    if (columns == col) return c.offset;
    columns += display_width(rules, line.substr(c.offset, c.length));
  }
  return std::string_view::npos;
}

// True when every name of the trees fits the 12-column name field.
bool names_fit(const Plan& plan, const Rules& rules) {
  for (const Entry& e : plan.entries)
    if (display_width(rules, e.name) > 12) return false;
  return true;
}

// True when a name or an argument holds a newline, which would split the listing's lines.
bool has_newline(const Plan& plan, const std::vector<std::string>& argv) {
  for (const Entry& e : plan.entries)
    if (e.name.find('\n') != std::string::npos) return true;
  for (const std::string& a : argv)
    if (a.find('\n') != std::string::npos) return true;
  return false;
}

// The listing: headers at the start and after each blank line, entry lines between them, each
// side 39 columns wide when the names fit, and marks that the options allow.
void check_listing(const Plan& plan, const Rules& rules, const std::vector<std::string>& argv,
                   const std::string& out) {
  if (out.empty()) return;
  FUZZ_CHECK(out.back() == '\n');
  if (!plan.terminal && has_newline(plan, argv)) return;
  const bool fit = names_fit(plan, rules);
  bool header_next = true, after_header = false;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string_view line(out.data() + at, end - at);
    at = end + 1;
    if (line.empty()) {
      // Between two pairs' lines, never two in a row, and never right after a header.
      FUZZ_CHECK(!header_next && !after_header && at < out.size());
      header_next = true;
      continue;
    }
    after_header = header_next;
    if (header_next) {
      header_next = false;
      continue;
    }
    if (!fit) continue;
    const std::size_t columns = display_width(rules, line);
    FUZZ_CHECK(columns == 40 || columns == 79);
    const bool right_only = line.substr(0, 40).find_first_not_of(' ') == std::string_view::npos;
    const bool left_only = columns == 40;
    const std::size_t mark_at = offset_of_column(rules, line, 39);
    FUZZ_CHECK(mark_at != std::string_view::npos);
    const char mark = line[mark_at];
    FUZZ_CHECK(mark == ' ' || mark == '#' || mark == '=');
    if (left_only || right_only) FUZZ_CHECK(mark == ' ' && !plan.same_only);
    if (!plan.compare_content) FUZZ_CHECK(mark != '#');
    if (!plan.compare_content && !plan.print_same && !plan.same_only) FUZZ_CHECK(mark != '=');
    if (plan.same_only) FUZZ_CHECK(mark == '=');
  }
  FUZZ_CHECK(!after_header);
}

// On a terminal the listing holds no control character but its newlines: no byte below 0x20
// or 0x7F and, under UTF-8, no C1 control and no ill-formed byte.
void check_terminal_safe(const Rules& rules, const std::string& out) {
  for (const auto& c : tavorin::fuzz::chars(rules, out)) {
    const unsigned char b = static_cast<unsigned char>(out[c.offset]);
    if (c.length == 1) {
      FUZZ_CHECK(b == '\n' || (b >= 0x20 && b != 0x7F));
      if (rules.charset == Charset::Utf8) FUZZ_CHECK(b < 0x80);
    } else if (rules.charset == Charset::Utf8 && b == 0xC2) {
      FUZZ_CHECK(static_cast<unsigned char>(out[c.offset + 1]) >= 0xA0);
    }
  }
}

// text without the escape sequences of colour ("\x1b[" digits and ';' "m"); any other escape
// byte stays, for check_terminal_safe to find.
std::string without_colour(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';'))
        ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void run_plan(const Plan& plan, const Rules& rules) {
  TrackingHost host(rules);
  const Spelling sp(rules, plan);
  build_trees(plan, host, sp);
  // The typed words reach the program as its command tail, each in quotes so that the argument
  // module gives it back as it is, but for pattern words, typed bare to be expanded.
  std::vector<std::string> typed = plan.options;
  for (const Operand& o : plan.operands) typed.push_back(spell(o, sp, rules.drives));
  host.argv.resize(1);
  host.tail.clear();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    std::string& word = typed[i];
    // Under Shift-JIS some words cannot be quoted: a template (alone or joined to its option
    // letter) becomes "x", an operand a name that names nothing.
    if (unquotable(rules, word))
      word = i >= plan.options.size() ? "unquotable"
             : word[0] == '-'         ? word.substr(0, 2) + "x"
                                      : "x";
    const bool bare =
        i >= plan.options.size() && plan.operands[i - plan.options.size()].kind == Operand::Pattern;
    host.tail += (host.tail.empty() ? "" : " ") + (bare ? word : quoted(word));
  }
  if (!plan.config.empty()) host.add_file(config_file_name(rules, host.argv[0]), plan.config);
  if (plan.no_sort) host.env["XARGS"] = "NO_SORT";
  host.terminal = plan.terminal;
  host.reader_gone_on_failure = plan.reader_gone;
  host.set_short_reads(plan.short_reads);
  // The call number at which each service fails, as the last fault set for it says.
  std::map<Service, int> fails_at;
  for (const Fault& f : plan.faults) {
    fails_at[f.service] = host.calls(f.service) + f.nth;
    host.fail(f.service, f.nth, f.forever);
  }
  auto fired = [&](Service s) {
    auto it = fails_at.find(s);
    return it != fails_at.end() && host.calls(s) >= it->second;
  };

  trace("rules", rules.name);
  trace("config", plan.config);
  trace("tail", host.tail);
  for (const std::string& o : plan.options) trace("option", o);
  for (const Fault& f : plan.faults)
    trace("fault", std::to_string(static_cast<int>(f.service)) + " at " + std::to_string(f.nth) +
                       (f.forever ? " for good" : " once"));
  int status;
  bool exited = false;
  try {
    status = tavorin_main(host);
  } catch (const FakeExit& e) {
    status = e.status;
    exited = true;
  }

  trace("status", std::to_string(status) + (exited ? " (exit)" : ""));
  trace("out", host.out);
  trace("err", host.err);
  // Every end: a status that fits, only 1 from a fatal end, and no handle left open.
  FUZZ_CHECK(status >= 0 && status <= 255);
  if (exited) FUZZ_CHECK(status == 1);
  // (A fatal end for memory in the middle of a pipeline leaves its files open, as the process's
  // end would close them.)
  if (!exited || !(fired(Service::Allocate) || fired(Service::Reallocate)))
    FUZZ_CHECK(host.open_handles() == 0 && host.open_directories() == 0);
  const OutputFailure failure = host.output_failure();
  const bool quiet = failure.failed && failure.reader_gone;
  if (status != 0 && !quiet) FUZZ_CHECK(!host.err.empty());

  // Output that could not be written ends the run with status 1, saying why unless the
  // reader has gone.
  if (failure.failed) {
    FUZZ_CHECK(exited && status == 1);
    FUZZ_CHECK(quiet ? count_of(host.err, "write error") == 0
                     : ends_with(host.err, ": write error: No space left on device\n"));
    return;
  }
  // Memory that cannot be had is fatal wherever it is asked for, with its site's message.
  if (fired(Service::Allocate) || fired(Service::Reallocate)) {
    FUZZ_CHECK(exited && status == 1 &&
               (ends_with(host.err, " exhausted.\n") ||
                host.err == std::string("xargs: ") + std::string(kXargsNoMemory) ||
                ends_with(host.err, "xsystem: Out of memory.!\n") ||
                ends_with(host.err, "xsystem: Out of memory!.\n")));
    return;
  }
  // A CR in the configuration file ends the run before anything else, unless the file could
  // not be read that far.
  if (plan.config_cr) {
    if (host.err.find(" holds a carriage return") != std::string::npos) {
      FUZZ_CHECK(exited && status == 1 && host.err.starts_with("xargs: ") && host.out.empty());
      return;
    }
    FUZZ_CHECK(fired(Service::Open) || fired(Service::Read));
  }
  if (plan.bad_usage && !plan.help) {
    // The bad option comes before any operand is looked at (unless -h came first).
    FUZZ_CHECK(!exited && status == 1 && ends_with(host.err, usage_text::kUsage));
    return;
  }
  // A count of operands that named nothing, each with its message.
  const std::size_t missing = count_of(host.err, ": No such file or directory\n");
  if (status >= 2)
    FUZZ_CHECK(!exited && missing >= static_cast<std::size_t>(status) &&
               (missing == static_cast<std::size_t>(status) || status == 255));
  if (exited || status != 0) return;

  // A completed run: only the blocks that live for the run are left, no pipe file of a command
  // (TMP is not set: the current directory under DOS, /tmp under POSIX), and nothing on standard
  // error but the version line and the usage.
  FUZZ_CHECK(host.only_blocks_from_before_the_walk());
  for (const char* pipe_file : {"p1004242", "p2004242"})
    FUZZ_CHECK(
        !host.exists(rules.drives ? std::string(pipe_file) : std::string("/tmp/") + pipe_file));
  std::string err = host.err;
  for (std::size_t at; (at = err.find(usage_text::kVersionLine)) != std::string::npos;)
    err.erase(at, usage_text::kVersionLine.size());
  // What the walk could not read is told, a line each: where a fault of its services fired
  // (they fail with the fake's reason for EIO), and a directory that is not there or is none
  // (a drive without a current directory; an operand the driver took for a directory while
  // the file status failed).
  const bool walk_fault = fired(Service::OpenDirectory) || fired(Service::FindFirst) ||
                          fired(Service::FindNext) || fired(Service::QueryEntry) ||
                          fired(Service::Open) || fired(Service::Read);
  const std::string faulted = ": " + FakeHost::reason_of(EIO) + "\n";
  const std::string absent = ": " + FakeHost::reason_of(ENOENT) + "\n";
  const std::string no_dir = ": " + FakeHost::reason_of(ENOTDIR) + "\n";
  bool troubles = !err.empty();
  for (std::size_t at = 0; troubles && at < err.size();) {
    const std::size_t end = err.find('\n', at) + 1;
    const std::string_view line = std::string_view(err).substr(at, end - at);
    troubles =
        (walk_fault && line.ends_with(faulted)) || line.ends_with(absent) || line.ends_with(no_dir);
    at = end;
  }
  if (!walk_fault) FUZZ_CHECK(err.find(faulted) == std::string::npos);
  if (!plan.command_mode) {
    // (A name that holds a newline splits its message into lines of other ends.)
    if (!troubles && !has_newline(plan, typed)) {
      FUZZ_CHECK(err.empty() || err == usage_text::kUsage || err == usage_text::kFullUsage);
      if (!err.empty()) FUZZ_CHECK(host.out.empty());
    }
    // On a terminal the listing is in colour (--color=auto): the escapes around marks and
    // one-sided names take no columns, and are the only ones it holds.
    const std::string out = plan.terminal ? without_colour(host.out) : host.out;
    check_listing(plan, rules, typed, out);
    if (plan.terminal) check_terminal_safe(rules, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  Plan plan;
  // The arguments first: they take few bytes, and a short input then already compares "L"
  // with "R"; the trees take what is left.
  decode_arguments(fdp, plan);
  decode_faults(fdp, plan);
  decode_tree(fdp, plan);
  run_plan(plan, kDosRules);
  run_plan(plan, kPosixRules);
  return 0;
}
