// The argument module's memory and its one fatal end: every block comes from the host, and a
// block that cannot be had ends the program with the module's message.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/host.h"

namespace tavorin {

// The module's message when memory runs out, as it is written after the module's prefix.
constexpr std::string_view kXargsNoMemory = "not enought mem\r\n";

// Writes "xargs: " and message in one unbuffered write to handle 2 and ends the program with
// status 1.
[[noreturn]] void xargs_fatal(Host& host, std::string_view message);

// A new block of size bytes; never null (the module's message ends the program instead).
void* xargs_alloc(Host& host, std::size_t size);

// block resized to size bytes, its contents kept up to the smaller size; it may move. Never
// null: on failure the old block is left as it is and the module's message ends the program.
void* xargs_realloc(Host& host, void* block, std::size_t size);

// A byte block from xargs_alloc, released when it goes out of scope.
class Block {
 public:
  Block(Host& host, std::size_t size)
      : host_(host), data_(static_cast<char*>(xargs_alloc(host, size))), size_(size) {}
  ~Block() { host_.release(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  // Resizes the block through xargs_realloc, keeping its contents.
  void resize(std::size_t size) {
    data_ = static_cast<char*>(xargs_realloc(host_, data_, size));
    size_ = size;
  }

 private:
  Host& host_;
  char* data_;
  std::size_t size_;
};

}  // namespace tavorin
