// Generated pairs of trees for the tests that run the walk over many shapes at once: a seeded
// plan of what dir1 (side A) and dir2 (side B) hold, planted on disk or in the fake host.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavorin {
class FakeHost;
}

namespace trees {

// What a generated name pair is made to be.
enum class Kind {
  Alike,        // a file with the same bytes and time on both sides
  BytesDiffer,  // files of one size, one byte other; the time kept or not
  SizesDiffer,  // files of other sizes, the shorter one a prefix of the longer; the time kept or
                // not
  TimesDiffer,  // files with the same bytes, times 1 second (the same in 2-second steps) or 60
                // apart
  FileOneSide,  // a file on one side only
  DirOneSide,   // a directory on one side only, with a few files and maybe one more level
  Special,      // a FIFO on side A; on side B a FIFO or an empty file
  OneFile,      // one file under both names (a hard link; one identity in the fake)
  FileLinks,    // links to files on both sides, side B's sometimes to nothing (disk only)
  LinkUp,       // a link back up to a directory above on side A, a directory on side B (disk only)
  FileBesideDir,  // an empty file on side A, a directory on side B
  Large,          // files of 1 MiB and more, alike or differing in the last byte
  Dir,            // a directory on both sides, filled like its parent while the depth lasts
};

enum class Side { A, B };
enum class Type { File, Dir, Fifo, Symlink };

// One thing to make, below its side's root.
struct Entry {
  Side side = Side::A;
  std::string path;  // components joined by '/'
  Type type = Type::File;
  std::string data;  // a file's contents; a link's target
  std::int64_t mtime = 0;
  int same_file = 0;  // files with one non-zero number are one file
};

// One name made as a pair of the trees; side is the side that has it, for the one-sided kinds.
struct Pair {
  Kind kind;
  std::string path;
  Side side = Side::A;
};

struct Plan {
  std::vector<Entry> entries;  // every directory before what it holds
  std::vector<Pair> pairs;
  int count(Kind kind) const;  // pairs of that kind
  int files() const;           // entries that are files
};

// What a plan may hold and what its names look like.
struct Profile {
  std::vector<std::pair<Kind, int>> weights;  // the kinds drawn, each with its weight
  int min_entries = 2, max_entries = 13;      // names per directory pair
  int depth = 3;                              // levels of filled Dir pairs below the top
                                              // pair; Dir pairs past them are empty
  int min_dirs = 0;                           // Dir pairs each filled pair has besides
                                              // those drawn, while the depth lasts
  int large_files = 2;                        // Large pairs at most; past them, Alike ones
  // A name is a stem, in two of three names a separator and a number below 60, maybe a
  // double-byte character, and a tail.
  std::vector<std::string> stems, separators{""}, tails{"", "", ".c"};
  bool double_byte = false;     // a Shift-JIS character in one name of four
  bool fold_case = false;       // names unique when ASCII case is ignored
  std::size_t max_columns = 0;  // display columns a name may take (0: any)
};

// Every kind that disk allows; names with blanks, tabs, UTF-8, bytes that are not UTF-8 and a
// leading '-'.
Profile hostile_profile();
// Only what `diff -rq` reports as the program lists it (no links, special files or times
// apart); names of at most 12 columns, with blanks and UTF-8, never starting with a blank.
Profile diff_profile();
// The kinds the fake host holds (no links), large files at most large; names with mixed case,
// unique when case is ignored where fold_case, and with double-byte characters where
// double_byte.
Profile fake_profile(bool fold_case, bool double_byte, int large);

// The plan of profile for seed: the same for every run.
Plan generate(const Profile& profile, unsigned seed);

// Makes the plan on disk as root/A and root/B (root exists).
void plant(const Plan& plan, const std::string& root);
// Makes the plan in the fake host below root1 (side A) and root2 (side B), spelled in the
// host's rules ("c:/a", "/a"); times are packed as the DOS find services pack them.
void plant(const Plan& plan, tavorin::FakeHost& host, const std::string& root1,
           const std::string& root2);

}  // namespace trees
