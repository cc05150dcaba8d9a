// The command-line parser of the execution module: one command line into a list of stages (the
// pieces between unquoted '|'), each with its program name, argument text, redirections and
// handle duplications; and the module's two allocation routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace tavorin {

inline constexpr int kMappedHandles = 10;  // handles 0 to 9 can be redirected and duplicated

// One redirection or handle duplication of a stage, in the order it stands.
struct Redirection {
  std::uint8_t handle;  // the handle redirected, 0 to 9
  bool duplicate;       // n>&m or n<&m: the handle becomes a copy of source
  bool close;           // n>&- or n<&-: the handle is closed
  std::uint8_t source;  // with duplicate: the handle copied
  unsigned mode;        // open mode (kOpen*) of file
  char* file;           // the file as the interpreter reads it (quotes and escapes removed);
                        // null for a duplication or a close
};

// One stage of a command line. Allocated zero-filled through the host; every string is a
// NUL-terminated block of its own, owned by the record; release_stages frees the whole list.
struct Stage {
  Stage* next;                    // the following stage, null for the last
  char* name;                     // the program name as written, quotes included; may be empty
  char* program;                  // the program name as read: quotes and escapes removed
  char* args;                     // the rest of the stage without the name and the redirections
  Redirection* redirections;      // in the order written; null when there is none
  std::size_t redirection_count;  //
  bool here_document;             // holds a here-document, which only the interpreter reads
};

// A zero-filled block of size bytes. Never null: when memory is exhausted it writes
// "xsystem: Out of memory.!" and a newline to handle 2 in one write and ends with status 1.
void* alloc_or_exit(Host& host, std::size_t size);

// block resized to size, contents kept. Never null: on failure it writes
// "xsystem: Out of memory!." and a newline to handle 2 in one write and ends with status 1.
void* realloc_or_exit(Host& host, void* block, std::size_t size);

// The stages of line, in the order they stand (at least one), as the rule set's grammar reads
// it (execute/reader.h): split at each '|' that no quote, escape or other context protects; in
// each, redirections and duplications (a handle digit at the start of a word, '<', '>', '>>',
// "n>&m", "n<&m") taken out in order, the first other word the program name, the rest after it
// and one blank the argument text. Quote characters and escapes stay in the name and the
// argument text as written; the program name as read and the file names lose them. A
// here-document stays in the argument text of its stage, its body included. The caller owns the
// list and frees it with release_stages.
Stage* parse_command_line(Host& host, const Rules& rules, std::string_view line);

// Frees every stage of the list from first on, with its strings.
void release_stages(Host& host, Stage* first);

}  // namespace tavorin
