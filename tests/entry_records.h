// Entry records for tests that report pairs without reading a directory: each one block laid out
// as directory reading lays it out (the record, then its name and a zero, and a link's target and
// a zero), kept while the holder lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
    const std::size_t bytes = sizeof(DirEntry) + name.size() + 1 + target.size() + 1;
    const std::size_t units = bytes / sizeof(std::max_align_t) + 1;
    auto& block = blocks_.emplace_back(std::make_unique<std::max_align_t[]>(units));
    auto* e = new (block.get())
        DirEntry{time, size, FileId{}, static_cast<std::uint32_t>(name.size()), mode};
    char* text = reinterpret_cast<char*>(e + 1);
    name.copy(text, name.size());
    text[name.size()] = '\0';
    if ((mode & 0xF000) == kModeLink) {
      e->target_length = static_cast<std::uint32_t>(target.size());
      target.copy(text + name.size() + 1, target.size());
      text[name.size() + 1 + target.size()] = '\0';
    }
    return e;
  }

  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
};

}  // namespace tavorin
