// Directory reading: one directory into a sorted EntryList of compact records (time stamp, mode
// word, size, identity where the walk needs it, name), "." and ".." and volume labels left out,
// optionally filtered by names; what could not be read is handed back beside the list. A big
// directory's status queries and its sort are shared out among the walk's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/timestamp.h"
#include "host/host.h"
#include "kernel/filter.h"

namespace tavorin {

class Crew;

// The names of the regular files that operands named, in operand order (duplicates kept): an
// array of names ended by a null entry, made by the driver from host blocks and kept for the run,
// with a sorted index of their name_key forms so that a look-up costs a logarithm. The driver
// passes a null list when no operand named a file.
struct PatternList {
  char** names = nullptr;
  std::vector<std::string> keys;  // name_key of each name under the rules it was made for, sorted
};

// The list of the null-terminated array names, indexed for rules.
PatternList make_pattern_list(const Rules& rules, char** names);

inline constexpr std::uint16_t kModeDirectory = 0x4000;
inline constexpr std::uint16_t kModeFile = 0x8000;
inline constexpr std::uint16_t kModeSpecial = 0x2000;  // a FIFO, socket or device
inline constexpr std::uint16_t kModeLink = 0xA000;     // a symbolic link, read as a link
inline constexpr std::uint16_t kModeReadable = 0x0100;
inline constexpr std::uint16_t kModeWritable = 0x0080;

// What a content comparison made ahead of the walk found for a pair of entries (the byte of
// dir1's record, written once by that comparison).
inline constexpr std::uint8_t kNotCompared = 0;
inline constexpr std::uint8_t kContentsSame = 1;
inline constexpr std::uint8_t kContentsDiffer = 2;
inline constexpr std::uint8_t kContentsAgain = 3;  // it failed: for the reporting thread to do

// One entry as the walk hands it on: its fields, and its names, which point into the list that
// holds the entry (valid while the list lives).
struct DirEntry {
  std::int64_t time_stamp = 0;  // calendar seconds of the last write, or kNoTimeStamp
  std::int64_t size = 0;        // bytes
  FileId id;                    // identity, where the walk keeps it: directories, special files,
                                // and regular files under content comparison
  std::uint16_t mode = 0;       // 0x4000 directory / 0x8000 file / 0x2000 special / 0xA000 link,
                                // 0x0100, 0x0080 unless read-only
  std::uint32_t name_length = 0;
  std::uint32_t shown_length = 0;   // 0: the name as on disk is the name
  std::uint32_t target_length = 0;  // a link's target
  const char* name_text = "";       // null-terminated, like the texts below
  const char* shown_text = nullptr;
  const char* target_text = nullptr;

  // The name by which entries pair, sort and match (folded where the rules fold).
  const char* name() const { return name_text; }
  std::string_view name_view() const { return {name_text, name_length}; }
  // The name as the directory holds it: what the listing shows, what "$1" and "$2" give, and
  // what the walk opens.
  std::string_view shown_name() const {
    return shown_length ? std::string_view(shown_text, shown_length) : name_view();
  }
  // A link's target (kModeLink).
  std::string_view target_view() const {
    return target_text ? std::string_view(target_text, target_length) : std::string_view();
  }
};

inline bool entry_is_directory(const DirEntry& e) { return (e.mode & 0xF000) == kModeDirectory; }
inline bool entry_is_special(const DirEntry& e) { return (e.mode & 0xF000) == kModeSpecial; }
inline bool entry_is_link(const DirEntry& e) { return (e.mode & 0xF000) == kModeLink; }

// The entries of one directory: records packed one after the other in blocks of an arena (the
// name, its fields in as few bytes as their values take, the other texts), and the offsets of
// the records in name order. Every block is the host's; free_entry_list gives them back.
struct EntryList {
  std::size_t count = 0;           // records
  std::size_t capacity = 0;        // slots of order
  std::uint32_t* order = nullptr;  // each record's place in the arena, in name order; null
                                   // while count is 0
  char** blocks = nullptr;         // the arena's blocks, and how many there are and fit
  std::uint32_t block_count = 0, block_slots = 0;
  std::uint32_t fill = 0, room = 0;  // bytes used and held in the last block
  std::size_t bytes = 0;             // bytes of the blocks in all

  // The record in place i of the order, decoded.
  DirEntry entry(std::size_t i) const;
  // The name entry i pairs and sorts by, and its name as on disk.
  std::string_view name(std::size_t i) const;
  bool is_directory(std::size_t i) const;
  // Asks the processor to bring entry i's record into its cache (nothing past the end): the
  // records of a big directory lie in the arena in the order it was read, not in name order,
  // and a merge that waits for each one from memory is bound by that wait.
  void prefetch(std::size_t i) const;
  // The outcome byte of entry i (kNotCompared, ...), which one comparison writes once.
  std::uint8_t outcome(std::size_t i) const;
  void set_outcome(std::size_t i, std::uint8_t found) const;
};

// What a reading keeps of a directory, and how it sees links.
struct ReadChoices {
  const PatternList* patterns = nullptr;  // the names of file operands; null: every name
  const EntryFilter* filter = nullptr;    // --exclude and --include; null: no filter
  // The directory's path below the operands, for the filter's path patterns; null when it lies
  // deeper than any of them reaches.
  const std::string* below = nullptr;
  bool links = false;     // links are read as links (kModeLink, with their targets)
  bool file_ids = false;  // regular files keep their identity (content comparison asks it)
};

// Something of a directory that could not be read: an entry whose status the host could not
// have (name), or, with name empty, the directory's search itself.
struct ReadTrouble {
  std::string name;  // as the listing would show it
  HostError error;
};

// True when one of troubles is a resource running out rather than something unreadable.
bool starved(const std::vector<ReadTrouble>& troubles);

// Reads the open directory dir into list (which must be empty), keeping what choices keep,
// names folded under rules, time stamps converted through times. Every entry but "." and ".."
// is taken, whatever its name begins with. A directory that could not be opened (null) gives
// an empty list. An entry whose status cannot be had is left out, with a trouble in troubles; a
// search that fails ends the list there, with a trouble of an empty name; troubles come in the
// order of the directory's listing. A resource failure (see starved) ends the reading at once.
// The status queries of a big directory and its sort are shared out through crew when it is
// given (none: all on this thread). Returns null, or, when memory is exhausted, the failing
// site's message ("memOry exhausted." and its kin), the list then holding what was read so far;
// the caller ends the run with it. Calls only the walk's services, so that threads with times
// of their own may read different directories side by side.
[[nodiscard]] const char* read_directory(WalkHost& host, const Rules& rules, TimeStampCache& times,
                                         const Directory* dir, const ReadChoices& choices,
                                         EntryList& list, std::vector<ReadTrouble>& troubles,
                                         Crew* crew = nullptr);

// Reads records, as a search of a directory would have given them, into list (which must be
// empty) as read_directory reads a directory: the same choices kept, names folded, troubles
// (a record with its error set) told and order made. records is changed. Null, or the failing
// site's message when memory is exhausted.
[[nodiscard]] const char* list_records(WalkHost& host, const Rules& rules, TimeStampCache& times,
                                       std::vector<FindRecord>& records, const ReadChoices& choices,
                                       EntryList& list, std::vector<ReadTrouble>& troubles);

// Releases every block; the list is empty afterwards.
void free_entry_list(WalkHost& host, EntryList& list);

// Orders two names, bytes compared unsigned, a prefix first: <0, 0, >0.
int compare_names_bytes(std::string_view a, std::string_view b);
// Orders two records by name, as compare_names_bytes does.
int compare_entry_names(const DirEntry& a, const DirEntry& b);

// True when compare_names finds name equal to one of the patterns (the list made for rules).
bool matches_pattern_list(const Rules& rules, std::string_view name, const PatternList& patterns);

// Growth of the order array: 80 slots at first, 80 more at a time while the array stays within
// what a 16-bit count could hold, and by half its size beyond that.
std::size_t next_capacity(std::size_t capacity);

}  // namespace tavorin
