#include "compare/pair.h"

#include <new>

#include "compare/side.h"
#include "compare/timestamp.h"
#include "compare/walk.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// True when both entries are known to be one and the same file.
bool same_file(const DirEntry& e1, const DirEntry& e2) {
  return e1.id.known && e2.id.known && e1.id == e2.id;
}

// Classifies two entries of the same name (at merge position i, j) that are not both
// directories, and reports them.
void compare_pair(Run& run, PairSink& sink, Walk& walk, Node& pair, const std::string& dir1,
                  const std::string& dir2, std::size_t i, std::size_t j, const DirEntry& e1,
                  const DirEntry& e2) {
  const Options& o = run.options;
  // A link read as a link is the same as another link with the same target, and differs from
  // anything else; it is never followed, nor its time stamp compared.
  if (entry_is_link(e1) || entry_is_link(e2)) {
    const bool same =
        entry_is_link(e1) && entry_is_link(e2) && e1.target_view() == e2.target_view();
    if (!same)
      sink.entry_pair(dir1, dir2, &e1, &e2, o.compare_content ? kMarkDiffers : kMarkBlank);
    else if (o.print_same || o.same_only)
      sink.entry_pair(dir1, dir2, &e1, &e2, kMarkSame);
    else
      sink.unlisted_same(dir1, dir2, &e1, &e2);
    return;
  }
  const bool same_size = e1.size == e2.size;
  const bool looks_same = same_size && (!o.check_time || same_time(e1.time_stamp, e2.time_stamp));
  // A directory cannot be read as a file, and a FIFO, socket or device is never opened: beside
  // one the contents differ, unless both sides are the same file.
  auto contents_differ = [&] {
    if (entry_is_directory(e1) || entry_is_directory(e2)) return true;
    if (same_file(e1, e2)) return false;
    if (entry_is_special(e1) || entry_is_special(e2)) return true;
    return walk.contents_differ(pair, i, j, dir1, dir2);
  };
  if (looks_same) {
    if (o.compare_content && contents_differ())
      sink.entry_pair(dir1, dir2, &e1, &e2, kMarkDiffers);
    else if (o.print_same || o.same_only)
      sink.entry_pair(dir1, dir2, &e1, &e2, kMarkSame);
    else
      sink.unlisted_same(dir1, dir2, &e1, &e2);
  } else if (!o.compare_content) {
    sink.entry_pair(dir1, dir2, &e1, &e2, kMarkBlank);
  } else if (!same_size) {
    sink.entry_pair(dir1, dir2, &e1, &e2, kMarkDiffers);
  } else {
    sink.entry_pair(dir1, dir2, &e1, &e2, contents_differ() ? kMarkDiffers : kMarkSame);
  }
}

// Compares the directory pair entered as pair, reporting every name in order.
void compare_level(Run& run, PairSink& sink, Walk& walk, Node& pair, const std::string& dir1,
                   const std::string& dir2) {
  sink.directory_pair(dir1, dir2);
  run.progress.entered(dir1);
  walk.wait_read(pair, dir1, dir2);
  const EntryList& list1 = pair.side[0].list;
  const EntryList& list2 = pair.side[1].list;
  std::size_t i = 0, j = 0;
  // The records some places ahead are fetched while these are compared and written.
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < kAhead; ++k) {
    list1.prefetch(k);
    list2.prefetch(k);
  }
  while (i < list1.count || j < list2.count) {
    list1.prefetch(i + kAhead);
    list2.prefetch(j + kAhead);
    int c = 0;
    if (i < list1.count && j < list2.count) c = compare_names_bytes(list1.name(i), list2.name(j));
    if (i == list1.count || (j < list2.count && c > 0)) {
      const DirEntry e2 = list2.entry(j++);
      sink.entry_pair(dir1, dir2, nullptr, &e2, kMarkBlank);
    } else if (j == list2.count || c < 0) {
      const DirEntry e1 = list1.entry(i++);
      sink.entry_pair(dir1, dir2, &e1, nullptr, kMarkBlank);
    } else {
      const DirEntry e1 = list1.entry(i), e2 = list2.entry(j);
      if (!entry_is_directory(e1) || !entry_is_directory(e2))
        compare_pair(run, sink, walk, pair, dir1, dir2, i, j, e1, e2);
      ++i, ++j;
    }
  }
  walk.merged(pair);
}

// Appends the separator a sub-directory name needs after a path that ends in character last.
void prepare_base(const Rules& rules, std::string& dir, char last) {
  if (!ends_in_separator(rules, last)) dir += '/';
}

// Threads the walk uses: one while commands run, since a command may change the trees that a
// worker reading ahead would already have read.
unsigned walk_threads(const Run& run) {
  if (run.options.command_template && run.options.execute_command) return 1;
  return run.threads > 0 ? run.threads : 1;
}

// The walk of compare_directories, which may run out of memory anywhere.
void walk_directories(Run& run, PairSink& sink, std::string& dir1, std::string& dir2,
                      const PatternList* patterns, TreeSide* side1, TreeSide* side2) {
  const Rules& rules = run.rules;
  HostSide side(run.walk);
  Walk walk(run, side1 ? *side1 : side, side2 ? *side2 : side, walk_threads(run));
  // The last character of each path: scanned once here, then known from the name appended,
  // so that the walk never scans a whole path again.
  char last1 = last_char(rules, dir1), last2 = last_char(rules, dir2);
  const std::size_t top1 = dir1.size(), top2 = dir2.size();
  compare_level(run, sink, walk, walk.start(dir1, dir2, patterns), dir1, dir2);

  // Depth first, in name order: the deepest pair enters its next common sub-directory, or ends
  // when it has none left.
  while (Node* level = walk.deepest()) {
    if (level->next == level->pairs) {
      // Both paths as the pair found them: its parent's, and its name.
      const Node* parent = level->parent;
      dir1.resize(parent ? parent->base1 + level->name(0).size() : top1);
      dir2.resize(parent ? parent->base2 + level->name(1).size() : top2);
      walk.leave();
      continue;
    }
    if (level->next == 0) {
      prepare_base(rules, dir1, last1);
      prepare_base(rules, dir2, last2);
      level->base1 = dir1.size();
      level->base2 = dir2.size();
    }
    const std::size_t index = level->next++;
    if (walk.is_ancestor(level->child_id(index, 0), level->child_id(index, 1))) {
      walk.skip(*level, index);
      continue;
    }
    // Each side's path goes on with its own spelling of the name (the same but for case).
    const std::string_view name1 = level->child_name(index, 0);
    const std::string_view name2 = level->child_name(index, 1);
    dir1.resize(level->base1);
    dir1.append(name1);
    dir2.resize(level->base2);
    dir2.append(name2);
    last1 = last_char(rules, name1);
    last2 = last_char(rules, name2);
    compare_level(run, sink, walk, walk.enter(*level, index), dir1, dir2);
  }
}

}  // namespace

void compare_directories(Run& run, PairSink& sink, std::string& dir1, std::string& dir2,
                         const PatternList* patterns, TreeSide* side1, TreeSide* side2) {
  // Memory for the walk's own bookkeeping that cannot be had ends the run with a message, as
  // a record's does; the walk and its workers are gone by then.
  try {
    walk_directories(run, sink, dir1, dir2, patterns, side1, side2);
  } catch (const std::bad_alloc&) {
    fatal(run, "memory exhausted.");
  }
}

}  // namespace tavorin
