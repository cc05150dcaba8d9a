#include "compare/entries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compare/timestamp.h"
#include "kernel/names.h"

namespace tavorin {

// Search attributes: read-only, hidden, system and sub-directory entries besides plain files.
static constexpr std::uint8_t kSearchMask =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory;

// Up to this many slots the array grows by a constant step, as a 16-bit count allowed.
static constexpr std::size_t kLinearSlots = 16320;
static constexpr std::size_t kSlotStep = 80;

std::size_t next_capacity(std::size_t capacity) {
  if (capacity < kLinearSlots) return capacity + kSlotStep;
  return capacity + capacity / 2;
}

int compare_entry_names(const DirEntry& a, const DirEntry& b) {
  const std::size_t common = std::min(a.name_length, b.name_length);
  if (int c = std::memcmp(a.name(), b.name(), common)) return c;
  if (a.name_length == b.name_length) return 0;
  return a.name_length < b.name_length ? -1 : 1;
}

PatternList make_pattern_list(const Rules& rules, char** names) {
  PatternList list;
  list.names = names;
  for (char** p = names; p && *p; ++p) list.keys.push_back(name_key(rules, *p));
  std::sort(list.keys.begin(), list.keys.end());
  return list;
}

bool matches_pattern_list(const Rules& rules, std::string_view name, const PatternList& patterns) {
  return std::binary_search(patterns.keys.begin(), patterns.keys.end(), name_key(rules, name));
}

// Makes room for one more slot in list.entries: null, or the site's message when memory is
// exhausted.
static const char* make_room(WalkHost& host, EntryList& list) {
  if (list.count == 0) {
    const std::size_t capacity = next_capacity(0);
    list.entries = static_cast<DirEntry**>(host.allocate(capacity * sizeof(DirEntry*)));
    if (!list.entries) return "memOry exhausted.";
    list.capacity = capacity;
  } else if (list.count == list.capacity) {
    const std::size_t capacity = next_capacity(list.capacity);
    void* grown = host.reallocate(list.entries, capacity * sizeof(DirEntry*));
    if (!grown) return "memoRy exhausted.";
    list.entries = static_cast<DirEntry**>(grown);
    list.capacity = capacity;
  }
  return nullptr;
}

// The mode word of an entry with the given attributes.
static std::uint16_t mode_of(std::uint8_t attributes) {
  std::uint16_t mode = (attributes & kAttrDirectory) ? kModeDirectory
                       : (attributes & kAttrLink)    ? kModeLink
                       : (attributes & kAttrSpecial) ? kModeSpecial
                                                     : kModeFile;
  mode |= kModeReadable;
  if (!(attributes & kAttrReadOnly)) mode |= kModeWritable;
  return mode;
}

// Appends the record of a found entry (its name already folded; shown: the name as on disk where
// it differs, else empty) to list: null, or the failing site's message.
static const char* append_entry(WalkHost& host, TimeStampCache& times, EntryList& list,
                                const FindRecord& found, std::string_view shown) {
  if (const char* failure = make_room(host, list)) return failure;
  const bool link = (found.attributes & kAttrLink) != 0;
  const std::size_t target = link ? found.link_target.size() + 1 : 0;
  const std::size_t extra = shown.empty() ? 0 : shown.size() + 1;
  void* block = host.allocate(sizeof(DirEntry) + found.name.size() + 1 + extra + target);
  if (!block) return "memorY exhausted.";
  auto* entry = new (block) DirEntry{};
  entry->time_stamp = found.has_full_time
                          ? found.full_time
                          : time_stamp_from_packed(host, times, found.dos_time, found.dos_date);
  entry->size = found.size;
  entry->id = found.id;
  entry->name_length = static_cast<std::uint32_t>(found.name.size());
  entry->mode = mode_of(found.attributes);
  char* name = reinterpret_cast<char*>(entry + 1);
  std::memcpy(name, found.name.data(), found.name.size());
  name[found.name.size()] = '\0';
  char* next = name + found.name.size() + 1;
  if (!shown.empty()) {
    entry->shown_length = static_cast<std::uint32_t>(shown.size());
    std::memcpy(next, shown.data(), shown.size());
    next[shown.size()] = '\0';
    next += shown.size() + 1;
  }
  if (link) {
    entry->target_length = static_cast<std::uint32_t>(found.link_target.size());
    std::memcpy(next, found.link_target.data(), found.link_target.size());
    next[found.link_target.size()] = '\0';
  }
  list.entries[list.count++] = entry;
  return nullptr;
}

bool starved(const std::vector<ReadTrouble>& troubles) {
  return std::any_of(troubles.begin(), troubles.end(),
                     [](const ReadTrouble& t) { return is_resource_failure(t.error.failure); });
}

// True for the two names every directory holds, which stand for no entry of its own.
static bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

// Takes one found entry into list unless it is "." or "..", filtered out, or a volume label; an
// entry whose status is missing goes to troubles instead. Null, or the failing site's message.
static const char* take_entry(WalkHost& host, const Rules& rules, TimeStampCache& times,
                              FindRecord& found, const ReadChoices& choices, EntryList& list,
                              std::vector<ReadTrouble>& troubles) {
  if (is_dot_or_dot_dot(found.name)) return nullptr;
  if (choices.patterns && !matches_pattern_list(rules, found.name, *choices.patterns))
    return nullptr;
  const bool failed = found.error.failure != Failure::None;
  // An entry without its status is of no known kind: the filter judges it as a file.
  if (choices.filter && !choices.filter->keeps(rules, choices.below, found.name,
                                               !failed && (found.attributes & kAttrDirectory)))
    return nullptr;
  if (failed) {
    if (!rules.keep_case) to_lowercase(rules, found.name);
    troubles.push_back({found.name, found.error});
    return nullptr;
  }
  if (found.attributes & kAttrVolume) return nullptr;
  std::string shown;
  if (rules.keep_case) shown = found.name;
  to_lowercase(rules, found.name);
  if (shown == found.name) shown.clear();
  return append_entry(host, times, list, found, shown);
}

const char* read_directory(WalkHost& host, const Rules& rules, TimeStampCache& times,
                           const Directory* dir, const ReadChoices& choices, EntryList& list,
                           std::vector<ReadTrouble>& troubles) {
  list.count = 0;
  if (!dir) return nullptr;
  FindRecord found;
  HostError error;
  const std::uint8_t mask = choices.links ? kSearchMask | kAttrLink : kSearchMask;
  std::unique_ptr<Search> search = host.find_first_in(*dir, "*.*", mask, found, &error);
  if (search) {
    do {
      if (const char* failure = take_entry(host, rules, times, found, choices, list, troubles))
        return failure;
      if (!troubles.empty() && is_resource_failure(troubles.back().error.failure)) break;
    } while (host.find_next(*search, found, &error));
    search.reset();
  }
  if (error.failure != Failure::None) troubles.push_back({std::string(), std::move(error)});
  if (list.count > 0)
    std::sort(list.entries, list.entries + list.count,
              [](const DirEntry* a, const DirEntry* b) { return compare_entry_names(*a, *b) < 0; });
  return nullptr;
}

void free_entry_list(WalkHost& host, EntryList& list) {
  for (std::size_t i = 0; i < list.count; ++i) host.release(list.entries[i]);
  if (list.entries) host.release(list.entries);
  list = EntryList{};
}

}  // namespace tavorin
