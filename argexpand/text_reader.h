// Text-mode reading over the host's binary file reads: each CR LF pair reads as one line feed,
// and a Ctrl-Z byte ends the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace tavorin {

class TextReader {
 public:
  // Reads from handle, which stays the caller's to close.
  TextReader(Host& host, int handle) : host_(host), handle_(handle) {}

  // Reads one line as the C library's line reader does: bytes up to and including a line feed,
  // at most room - 1 of them (room must be at least 2), then a NUL. The number of bytes stored
  // before the NUL; 0 at the end of the data, when nothing was stored; -1 on a read error, when
  // the bytes of the unfinished line are lost and buffer[0] is NUL.
  std::int64_t read_line(char* buffer, std::size_t room);

 private:
  static constexpr int kEnd = -1, kError = -2, kNothing = -3;
  int next_raw();  // the next byte of the file, kEnd or kError
  int next();      // the next byte of the text, kEnd or kError

  Host& host_;
  int handle_;
  unsigned char raw_[512];
  std::size_t have_ = 0, at_ = 0;
  int pending_ = kNothing;  // what was read ahead after a lone CR: a byte, kEnd or kError
  bool ended_ = false;      // the data has ended (end of file, Ctrl-Z or an error)
  bool failed_ = false;
};

}  // namespace tavorin
