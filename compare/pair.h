// Directory pair comparison: walks two sorted entry lists in step, classifies every name and
// hands it to a sink, then descends into the sub-directories both sides share.
#pragma once

#include <string>

#include "compare/entries.h"
#include "compare/side.h"
#include "kernel/run.h"

namespace tavorin {

// Marks that classify a reported pair.
inline constexpr char kMarkBlank = ' ';    // one side only, or a difference without -c
inline constexpr char kMarkDiffers = '#';  // a difference under content comparison
inline constexpr char kMarkSame = '=';     // the same

// What the walk hands its results to, on the thread that called compare_directories and in the
// walk's order: each directory pair as it is entered, then the pairs of names it reports.
class PairSink {
 public:
  virtual ~PairSink() = default;
  // The walk enters the directory pair dir1, dir2; the pairs of its names follow.
  virtual void directory_pair(const std::string& dir1, const std::string& dir2) = 0;
  // One classified pair of the directory pair entered last: either entry may be null (that
  // side lacks the name), never both.
  virtual void entry_pair(const std::string& dir1, const std::string& dir2, const DirEntry* entry1,
                          const DirEntry* entry2, char mark) = 0;
  // A pair of the same name found the same and not reported (neither -s nor -S asked for it),
  // for a sink that counts them.
  virtual void unlisted_same(const std::string& /*dir1*/, const std::string& /*dir2*/,
                             const DirEntry* /*entry1*/, const DirEntry* /*entry2*/) {}
};

// Compares the directories dir1 and dir2 (extended in place while descending, restored on
// return) and hands every reportable pair to sink in name order, depth first.
// patterns restricts the top-level pair only; null means no filter. With run.threads above 1
// (and no command to run) worker threads read and compare ahead; what is reported, and in which
// order, is the same. side1 and side2, when given, are dir1's and dir2's trees (a manifest, a
// tree on another machine) in place of the host's directories; that dir is then the path its
// tokens give.
void compare_directories(Run& run, PairSink& sink, std::string& dir1, std::string& dir2,
                         const PatternList* patterns, TreeSide* side1 = nullptr,
                         TreeSide* side2 = nullptr);

}  // namespace tavorin
