// Name and path helpers shared by the driver, the comparison engine and the reporter. They walk
// names character by character under the host's rules (Shift-JIS pairs or UTF-8 sequences are
// one character, never a separator, dot or letter).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.h"

namespace tavorin {

// Offset in path where its last component starts: just after the last separator ('/', '\'
// and ':' under the DOS rules; '/' under POSIX), or 0 when there is none.
std::size_t last_component(const Rules& rules, std::string_view path);

// 0 when the names are equal (ASCII case ignored under the DOS rules, byte-exact under POSIX),
// non-zero otherwise. Only an equality test.
int compare_names(const Rules& rules, std::string_view a, std::string_view b);

// The form of name under which names compare: two names have equal keys exactly when
// compare_names finds them equal (ASCII letters folded under the DOS rules, outside multi-byte
// characters; the name itself under POSIX).
std::string name_key(const Rules& rules, std::string_view name);

// Turns every '/' into the rules' output separator ('\' under DOS; nothing changes under POSIX).
void to_backslashes(const Rules& rules, std::string& path);

// Turns every '\' into '/' under the DOS rules; returns path.
std::string& to_slashes(const Rules& rules, std::string& path);

// Folds ASCII upper-case letters to lower case under the DOS rules; returns s.
std::string& to_lowercase(const Rules& rules, std::string& s);

// First byte of the last character of s; 0 for an empty string.
char last_char(const Rules& rules, std::string_view s);

// True when a path ending in last character c needs no separator before a name is appended.
bool ends_in_separator(const Rules& rules, char c);

// The canonical absolute form of path (DOS: "c:/work/src", POSIX: "/home/src"), asking the host
// only for current directories; a path that cannot be resolved gives the fallback copy.
std::string absolute_path(const Rules& rules, Host& host, std::string_view path);

// True when path names a directory (or, under the DOS rules, is a bare drive designator).
bool is_directory(const Rules& rules, Host& host, std::string_view path);

// text with every control character shown as '?', as a terminal must be given names: the bytes
// 0x00-0x1F and 0x7F, and under the UTF-8 character set the C1 controls (U+0080-U+009F) and
// every ill-formed byte (which a terminal could take for one). Each replaced character takes one
// column, as its '?' does.
std::string terminal_safe(const Rules& rules, std::string_view text);

}  // namespace tavorin
