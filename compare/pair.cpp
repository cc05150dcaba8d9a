#include "compare/pair.h"

#include <algorithm>
#include <vector>

#include "compare/content.h"
#include "driver/names.h"
#include "report/listing.h"

namespace tavorin {

namespace {

// The directories being compared on each side, outermost first, so that a directory reached
// again through a link is not entered a second time.
struct Walk {
  std::vector<FileId> ancestors1;
  std::vector<FileId> ancestors2;
  TimeStampCache times;  // conversions of entry time stamps, shared by every directory read
};

// True when id is known and already among the ancestors.
bool is_ancestor(const std::vector<FileId>& ancestors, const FileId& id) {
  return id.known && std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end();
}

// The identity of the directory at path; unknown when the host cannot tell.
FileId id_of(Run& run, const std::string& path) {
  FileStatus status;
  if (!run.host.file_status(path, status)) return {};
  return status.id;
}

// Classifies two entries of the same name that are not both directories and reports them.
void compare_pair(Run& run, const std::string& dir1, const std::string& dir2, const DirEntry& e1,
                  const DirEntry& e2) {
  const Options& o = run.options;
  const bool same_size = e1.size == e2.size;
  const bool looks_same = same_size && (!o.check_time || e1.time_stamp == e2.time_stamp);
  // A directory cannot be read as a file, so beside one the contents always differ.
  auto contents_differ = [&] {
    return entry_is_directory(e1) || entry_is_directory(e2) ||
           compare_file_contents(run, dir1, dir2, e1.name_view(), e1.size) != 0;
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

void compare_level(Run& run, Walk& walk, std::string& dir1, std::string& dir2,
                   const PatternList* patterns);

// Enters each collected pair of sub-directories (subs holds dir1's and dir2's record of each,
// in turn), then puts both paths back as they were.
void descend(Run& run, Walk& walk, std::string& dir1, std::string& dir2,
             const DirEntry* const* subs, std::size_t pairs) {
  const std::size_t entry1 = dir1.size(), entry2 = dir2.size();
  if (!ends_in_separator(run.rules, last_char(run.rules, dir1))) dir1 += '/';
  if (!ends_in_separator(run.rules, last_char(run.rules, dir2))) dir2 += '/';
  const std::size_t end1 = dir1.size(), end2 = dir2.size();
  for (std::size_t k = 0; k < pairs; ++k) {
    const DirEntry& s1 = *subs[2 * k];
    const DirEntry& s2 = *subs[2 * k + 1];
    if (is_ancestor(walk.ancestors1, s1.id) || is_ancestor(walk.ancestors2, s2.id)) continue;
    dir1.resize(end1);
    dir1.append(s1.name_view());
    dir2.resize(end2);
    dir2.append(s1.name_view());
    walk.ancestors1.push_back(s1.id);
    walk.ancestors2.push_back(s2.id);
    compare_level(run, walk, dir1, dir2, nullptr);
    walk.ancestors1.pop_back();
    walk.ancestors2.pop_back();
  }
  dir1.resize(entry1);
  dir2.resize(entry2);
}

// Compares one directory pair and, when recursive, the sub-directories both sides have.
void compare_level(Run& run, Walk& walk, std::string& dir1, std::string& dir2,
                   const PatternList* patterns) {
  run.report.header_pending = true;
  EntryList list1, list2;
  read_directory(run, walk.times, dir1, patterns, list1);
  read_directory(run, walk.times, dir2, patterns, list2);

  // Both records of each common sub-directory; there are at most min(count1, count2) of them,
  // so count1 + count2 slots always suffice.
  const DirEntry** subs = nullptr;
  std::size_t pairs = 0;
  const std::size_t slots = list1.count + list2.count;
  if (run.options.recursive && slots > 0) {
    subs = static_cast<const DirEntry**>(run.host.allocate(slots * sizeof(DirEntry*)));
    if (!subs) fatal(run, "meMory exhausted.");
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
        compare_pair(run, dir1, dir2, e1, e2);
      } else if (subs) {
        subs[2 * pairs] = &e1;
        subs[2 * pairs + 1] = &e2;
        ++pairs;
      }
    }
  }

  if (subs) {
    descend(run, walk, dir1, dir2, subs, pairs);
    run.host.release(subs);
  }
  free_entry_list(run, list1);
  free_entry_list(run, list2);
}

}  // namespace

void compare_directories(Run& run, std::string& dir1, std::string& dir2,
                         const PatternList* patterns) {
  Walk walk;
  if (run.options.recursive) {
    walk.ancestors1.push_back(id_of(run, dir1));
    walk.ancestors2.push_back(id_of(run, dir2));
  }
  compare_level(run, walk, dir1, dir2, patterns);
}

}  // namespace tavorin
