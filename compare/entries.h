// Directory reading: one directory into a sorted EntryList of DirEntry records (time stamp,
// mode word, size, name), "." and ".." and volume labels left out, optionally filtered by names;
// what could not be read is handed back beside the list.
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

// What a content comparison made ahead of the walk found for an entry of dir1's list (the
// entry's compared byte, written once by that comparison through std::atomic_ref).
inline constexpr std::uint8_t kNotCompared = 0;
inline constexpr std::uint8_t kContentsSame = 1;
inline constexpr std::uint8_t kContentsDiffer = 2;
inline constexpr std::uint8_t kContentsAgain = 3;  // it failed: for the reporting thread to do

// One entry, allocated as one block: these fields, then the name and its terminating zero; under
// rules that keep case and when it differs, the name as the directory holds it and a zero; and
// for a link its target and a zero.
struct DirEntry {
  std::int64_t time_stamp;    // calendar seconds of the last write
  std::int64_t size;          // bytes
  FileId id;                  // identity (directories), for loop detection
  std::uint32_t name_length;  // bytes of the name, terminator excluded
  std::uint16_t mode;         // 0x4000 directory / 0x8000 file / 0x2000 special, 0x0100, 0x0080
                              // unless read-only
  std::uint8_t compared = kNotCompared;  // or the outcome of a comparison made ahead
  std::uint32_t target_length = 0;       // bytes of a link's target
  std::uint32_t shown_length = 0;  // bytes of the name as on disk when it differs; 0: the same

  // The name by which entries pair, sort and match (folded where the rules fold).
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view name_view() const { return {name(), name_length}; }
  // The name as the directory holds it: what the listing shows and "$1" and "$2" give.
  std::string_view shown_name() const {
    return shown_length ? std::string_view(name() + name_length + 1, shown_length) : name_view();
  }
  // A link's target (kModeLink), stored after the names.
  std::string_view target_view() const {
    return {name() + name_length + 1 + (shown_length ? shown_length + 1 : 0), target_length};
  }
};

inline bool entry_is_directory(const DirEntry& e) { return (e.mode & 0xF000) == kModeDirectory; }
inline bool entry_is_special(const DirEntry& e) { return (e.mode & 0xF000) == kModeSpecial; }
inline bool entry_is_link(const DirEntry& e) { return (e.mode & 0xF000) == kModeLink; }

// The entries of one directory, owning every record and the array.
struct EntryList {
  DirEntry** entries = nullptr;  // null while count is 0
  std::size_t count = 0;
  std::size_t capacity = 0;
};

// What a reading keeps of a directory, and how it sees links.
struct ReadChoices {
  const PatternList* patterns = nullptr;  // the names of file operands; null: every name
  const EntryFilter* filter = nullptr;    // --exclude and --include; null: no filter
  // The directory's path below the operands, for the filter's path patterns; null when it lies
  // deeper than any of them reaches.
  const std::string* below = nullptr;
  bool links = false;  // links are read as links (kModeLink, with their targets), never followed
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
// search that fails ends the list there, with a trouble of an empty name; a resource failure
// (see starved) ends the reading at once. Returns null, or, when memory is exhausted, the
// failing site's message ("memOry exhausted." and its kin), the list then holding what was
// read so far; the caller ends the run with it. Calls only the walk's services, so that
// threads with times of their own may read different directories side by side.
[[nodiscard]] const char* read_directory(WalkHost& host, const Rules& rules, TimeStampCache& times,
                                         const Directory* dir, const ReadChoices& choices,
                                         EntryList& list, std::vector<ReadTrouble>& troubles);

// Releases every record and the array; the list is empty afterwards.
void free_entry_list(WalkHost& host, EntryList& list);

// Orders two records by name, bytes compared unsigned, a prefix first: <0, 0, >0.
int compare_entry_names(const DirEntry& a, const DirEntry& b);

// True when compare_names finds name equal to one of the patterns (the list made for rules).
bool matches_pattern_list(const Rules& rules, std::string_view name, const PatternList& patterns);

// Growth of the entry array: 80 slots at first, 80 more at a time while the array stays within
// what a 16-bit count could hold, and by half its size beyond that.
std::size_t next_capacity(std::size_t capacity);

}  // namespace tavorin
