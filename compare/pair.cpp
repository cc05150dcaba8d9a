#include "compare/pair.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compare/content.h"
#include "driver/names.h"
#include "report/listing.h"

namespace tavorin {

namespace {

// Directory handles the walk keeps open at most, per side, for levels that still have
// sub-directories to enter. A level beyond that gives its handles back and has its children
// opened by path instead: slower on very deep trees, but never out of descriptors.
constexpr std::size_t kMostOpenLevels = 256;

// One directory pair being compared: its entries, the common sub-directories still to enter,
// and the open directories they are entered from.
struct Level {
  EntryList list1, list2;
  const DirEntry** subs = nullptr;  // dir1's and dir2's record of each common sub-directory
  std::size_t pairs = 0;            // how many subs holds
  std::size_t next = 0;             // the next pair to enter
  std::size_t start1 = 0, start2 = 0;  // length of each path when the level began
  std::size_t base1 = 0, base2 = 0;    // length of each path with the separator for a name
  std::unique_ptr<Directory> dir1, dir2;
};

// The identities of the directories being compared on one side, from the top down, so that a
// directory reached again through a link is not entered a second time; a set beside the stack
// keeps the test constant-time at any depth.
class Ancestors {
 public:
  bool contains(const FileId& id) const { return id.known && set_.count(key(id)) > 0; }
  void push(const FileId& id) {
    stack_.push_back(id);
    if (id.known) set_.insert(key(id));
  }
  void pop() {
    if (stack_.empty()) return;
    if (stack_.back().known) set_.erase(key(stack_.back()));
    stack_.pop_back();
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  struct Hash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };
  static Key key(const FileId& id) { return {id.device, id.inode}; }
  std::vector<FileId> stack_;
  std::unordered_set<Key, Hash> set_;
};

// The state of one walk: the levels from the top pair down to the current one, the directories
// being compared on each side, and the time-stamp conversions every read shares.
struct Walk {
  std::vector<Level> levels;
  Ancestors ancestors1, ancestors2;
  TimeStampCache times;
  std::size_t open_levels = 0;  // levels that hold their directory handles
  std::size_t oldest_open = 0;  // no level below this index holds handles
};

// The identity of the directory at path; unknown when the host cannot tell.
FileId id_of(Run& run, const std::string& path) {
  FileStatus status;
  if (!run.host.file_status(path, status)) return {};
  return status.id;
}

// True when both entries are known to be one and the same file.
bool same_file(const DirEntry& e1, const DirEntry& e2) {
  return e1.id.known && e2.id.known && e1.id == e2.id;
}

// Classifies two entries of the same name that are not both directories and reports them.
void compare_pair(Run& run, const Level& level, const std::string& dir1, const std::string& dir2,
                  const DirEntry& e1, const DirEntry& e2) {
  const Options& o = run.options;
  const bool same_size = e1.size == e2.size;
  const bool looks_same = same_size && (!o.check_time || e1.time_stamp == e2.time_stamp);
  // A directory cannot be read as a file, and a FIFO, socket or device is never opened: beside
  // one the contents differ, unless both sides are the same file.
  auto contents_differ = [&] {
    if (entry_is_directory(e1) || entry_is_directory(e2)) return true;
    if (same_file(e1, e2)) return false;
    if (entry_is_special(e1) || entry_is_special(e2)) return true;
    return compare_file_contents(run, level.dir1.get(), level.dir2.get(), e1.name_view(),
                                 e1.size) != 0;
  };
  if (looks_same) {
    if (o.compare_content && contents_differ())
      report_pair(run, dir1, dir2, &e1, &e2, kMarkDiffers);
    else if (o.print_same || o.same_only)
      report_pair(run, dir1, dir2, &e1, &e2, kMarkSame);
  } else if (!o.compare_content) {
    report_pair(run, dir1, dir2, &e1, &e2, kMarkBlank);
  } else if (!same_size) {
    report_pair(run, dir1, dir2, &e1, &e2, kMarkDiffers);
  } else {
    report_pair(run, dir1, dir2, &e1, &e2, contents_differ() ? kMarkDiffers : kMarkSame);
  }
}

// Reads and compares the directory pair of level (its handles already open), reporting every
// pair in name order and collecting the common sub-directories when recursive.
void compare_level(Run& run, Walk& walk, Level& level, const std::string& dir1,
                   const std::string& dir2, const PatternList* patterns) {
  run.report.header_pending = true;
  read_directory(run, walk.times, level.dir1.get(), patterns, level.list1);
  read_directory(run, walk.times, level.dir2.get(), patterns, level.list2);
  const EntryList& list1 = level.list1;
  const EntryList& list2 = level.list2;

  // There are at most min(count1, count2) common sub-directories, so count1 + count2 slots
  // always suffice.
  const std::size_t slots = list1.count + list2.count;
  if (run.options.recursive && slots > 0) {
    level.subs = static_cast<const DirEntry**>(run.host.allocate(slots * sizeof(DirEntry*)));
    if (!level.subs) fatal(run, "meMory exhausted.");
  }

  std::size_t i = 0, j = 0;
  while (i < list1.count || j < list2.count) {
    int c = 0;
    if (i < list1.count && j < list2.count)
      c = compare_entry_names(*list1.entries[i], *list2.entries[j]);
    if (i == list1.count || (j < list2.count && c > 0)) {
      report_pair(run, dir1, dir2, nullptr, list2.entries[j++], kMarkBlank);
    } else if (j == list2.count || c < 0) {
      report_pair(run, dir1, dir2, list1.entries[i++], nullptr, kMarkBlank);
    } else {
      const DirEntry& e1 = *list1.entries[i++];
      const DirEntry& e2 = *list2.entries[j++];
      if (!entry_is_directory(e1) || !entry_is_directory(e2)) {
        compare_pair(run, level, dir1, dir2, e1, e2);
      } else if (level.subs) {
        level.subs[2 * level.pairs] = &e1;
        level.subs[2 * level.pairs + 1] = &e2;
        ++level.pairs;
      }
    }
  }
}

// Closes the directory handles of a level that needs them no more (or must give them back).
void drop_handles(Walk& walk, Level& level) {
  if (!level.dir1 && !level.dir2) return;
  level.dir1.reset();
  level.dir2.reset();
  --walk.open_levels;
}

// Makes room for one more level with open handles: the oldest level that holds handles gives
// them back when the walk already keeps the most it may.
void make_room_for_handles(Walk& walk) {
  while (walk.open_levels >= kMostOpenLevels && walk.oldest_open < walk.levels.size()) {
    drop_handles(walk, walk.levels[walk.oldest_open]);
    ++walk.oldest_open;
  }
}

// Opens one side of the sub-directory name of parent: from parent's handle, or, when the level
// gave its handle back, by the whole path.
std::unique_ptr<Directory> open_child(Run& run, const std::unique_ptr<Directory>& parent,
                                      std::string_view name, const std::string& path) {
  if (parent) return run.host.open_directory(parent.get(), name);
  return run.host.open_directory(nullptr, path);
}

// Starts a level for the directory pair dir1, dir2 opened as d1, d2, and compares it.
void enter(Run& run, Walk& walk, std::string& dir1, std::string& dir2,
           std::unique_ptr<Directory> d1, std::unique_ptr<Directory> d2,
           const PatternList* patterns) {
  if (d1 || d2) {
    make_room_for_handles(walk);
    ++walk.open_levels;
  }
  walk.levels.emplace_back();
  Level& level = walk.levels.back();
  level.dir1 = std::move(d1);
  level.dir2 = std::move(d2);
  level.start1 = dir1.size();
  level.start2 = dir2.size();
  compare_level(run, walk, level, dir1, dir2, patterns);
}

// Ends the deepest level: releases what it owns and puts both paths back as it found them.
void leave(Run& run, Walk& walk, std::string& dir1, std::string& dir2) {
  Level& level = walk.levels.back();
  drop_handles(walk, level);
  if (level.subs) run.host.release(level.subs);
  free_entry_list(run, level.list1);
  free_entry_list(run, level.list2);
  dir1.resize(level.start1);
  dir2.resize(level.start2);
  walk.levels.pop_back();
  walk.oldest_open = std::min(walk.oldest_open, walk.levels.size());
  walk.ancestors1.pop();
  walk.ancestors2.pop();
}

// Appends the separator a sub-directory name needs after a path that ends in character last.
void prepare_base(const Rules& rules, std::string& dir, char last) {
  if (!ends_in_separator(rules, last)) dir += '/';
}

}  // namespace

void compare_directories(Run& run, std::string& dir1, std::string& dir2,
                         const PatternList* patterns) {
  const Rules& rules = run.rules;
  Walk walk;
  if (run.options.recursive) {
    walk.ancestors1.push(id_of(run, dir1));
    walk.ancestors2.push(id_of(run, dir2));
  }
  // The last character of each path: scanned once here, then known from the name appended,
  // so that the walk never scans a whole path again.
  char last1 = last_char(rules, dir1), last2 = last_char(rules, dir2);
  enter(run, walk, dir1, dir2, run.host.open_directory(nullptr, dir1),
        run.host.open_directory(nullptr, dir2), patterns);

  // Depth first, in name order: the deepest level enters its next common sub-directory, or
  // ends when it has none left.
  while (!walk.levels.empty()) {
    Level& level = walk.levels.back();
    if (level.next == level.pairs) {
      leave(run, walk, dir1, dir2);
      continue;
    }
    if (level.next == 0) {
      prepare_base(rules, dir1, last1);
      prepare_base(rules, dir2, last2);
      level.base1 = dir1.size();
      level.base2 = dir2.size();
    }
    const DirEntry& s1 = *level.subs[2 * level.next];
    const DirEntry& s2 = *level.subs[2 * level.next + 1];
    ++level.next;
    if (walk.ancestors1.contains(s1.id) || walk.ancestors2.contains(s2.id)) continue;
    const std::string_view name = s1.name_view();
    dir1.resize(level.base1);
    dir1.append(name);
    dir2.resize(level.base2);
    dir2.append(name);
    std::unique_ptr<Directory> d1 = open_child(run, level.dir1, name, dir1);
    std::unique_ptr<Directory> d2 = open_child(run, level.dir2, name, dir2);
    // A level whose last sub-directory is being entered needs its handles no more.
    if (level.next == level.pairs) drop_handles(walk, level);
    walk.ancestors1.push(s1.id);
    walk.ancestors2.push(s2.id);
    last1 = last2 = last_char(rules, name);
    enter(run, walk, dir1, dir2, std::move(d1), std::move(d2), nullptr);
  }
}

}  // namespace tavorin
