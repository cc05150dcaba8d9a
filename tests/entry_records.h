// Entry records for tests that report pairs without reading a directory: each one block laid out
// as directory reading lays it out (the record, then its name and a zero), kept while the
// holder lives.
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
    const std::size_t units = (sizeof(DirEntry) + name.size() + 1) / sizeof(std::max_align_t) + 1;
    auto& block = blocks_.emplace_back(std::make_unique<std::max_align_t[]>(units));
    auto* e = new (block.get())
        DirEntry{time, size, FileId{}, static_cast<std::uint32_t>(name.size()), mode};
    char* text = reinterpret_cast<char*>(e + 1);
    name.copy(text, name.size());
    text[name.size()] = '\0';
    return e;
  }

 private:
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
};

}  // namespace tavorin
