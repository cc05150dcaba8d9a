// The command-line parser of the execution module: one command line into a list of stages (the
// pieces between unquoted '|'), each with its program name, argument text, redirections and
// handle duplications; and the module's two allocation routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace tavorin {

inline constexpr int kMappedHandles = 10;  // handles 0 to 9 can be duplicated onto one another

// One stage of a command line. Allocated zero-filled through the host; every string is a
// NUL-terminated block of its own, owned by the record; release_stages frees the whole list.
struct Stage {
  Stage* next;           // the following stage, null for the last
  char* name;            // the program name as typed (drive, directories, extension); may be empty
  char* args;            // the rest of the stage without the name, redirections and duplications
  char* input_file;      // the file of the first '<', or null
  char* output_file;     // the file of the first '>' or '>>', or null
  unsigned input_mode;   // open mode (kOpen*) for input_file
  unsigned output_mode;  // open mode for output_file: truncate for '>', append for '>>'
  std::int16_t handle_map[kMappedHandles];     // entry h: the handle h is a copy of (h: itself)
  std::int16_t saved_handles[kMappedHandles];  // the runner's saved copies while the stage runs
};

// A zero-filled block of size bytes. Never null: when memory is exhausted it writes
// "xsystem: Out of memory.!" and a newline to handle 2 in one write and ends with status 1.
void* alloc_or_exit(Host& host, std::size_t size);

// block resized to size, contents kept. Never null: on failure it writes
// "xsystem: Out of memory!." and a newline to handle 2 in one write and ends with status 1.
void* realloc_or_exit(Host& host, void* block, std::size_t size);

// The stages of line, in the order they stand (at least one). Under the rules' command quoting
// only double quotes protect '|' (DOS), or single quotes, double quotes and a backslash do, as
// the shell reads them (POSIX); quote characters and backslashes stay in the stage text. Under
// Shift-JIS a lead byte and the byte after it are one unit that is never taken as special.
// The caller owns the list and frees it with release_stages.
Stage* parse_command_line(Host& host, const Rules& rules, std::string_view line);

// One stage from its text (which holds no unquoted '|'); next is null.
Stage* parse_stage(Host& host, const Rules& rules, std::string_view text);

// Frees every stage of the list from first on, with its strings.
void release_stages(Host& host, Stage* first);

}  // namespace tavorin
