// Entry records for tests that report pairs without reading a directory: each entry as the walk
// hands it on, its names and a link's target kept beside it while the holder lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/entries.h"

namespace tavorin {

class EntryRecords {
 public:
  // A record of name with the given size, time stamp and mode word; no identity.
  const DirEntry* make(std::string_view name, std::int64_t size, std::int64_t time,
                       std::uint16_t mode) {
    return make_with(name, {}, size, time, mode);
  }
  // A record of a link read as a link: its target after its name; the size is the target's.
  const DirEntry* link(std::string_view name, std::string_view target, std::int64_t time) {
    return make_with(name, target, static_cast<std::int64_t>(target.size()), time,
                     kModeLink | kModeReadable | kModeWritable);
  }

 private:
  const DirEntry* make_with(std::string_view name, std::string_view target, std::int64_t size,
                            std::int64_t time, std::uint16_t mode) {
    Record& r = *records_.emplace_back(std::make_unique<Record>());
    r.name.assign(name);
    r.entry.time_stamp = time;
    r.entry.size = size;
    r.entry.mode = mode;
    r.entry.name_length = static_cast<std::uint32_t>(r.name.size());
    r.entry.name_text = r.name.c_str();
    if ((mode & 0xF000) == kModeLink) {
      r.target.assign(target);
      r.entry.target_length = static_cast<std::uint32_t>(r.target.size());
      r.entry.target_text = r.target.c_str();
    }
    return &r.entry;
  }

  struct Record {
    DirEntry entry;
    std::string name, target;
  };
  std::vector<std::unique_ptr<Record>> records_;
};

}  // namespace tavorin
