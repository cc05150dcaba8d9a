// The page of --format=html: one self-contained HTML file holding the whole comparison, which a
// script inside it shows as a tree that folds. The page's markup, style and script live in
// report/html/ and are built into the program; this module writes the run's data into them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "compare/entries.h"
#include "kernel/run.h"
#include "kernel/state.h"
#include "report/json.h"

namespace tavorin {

// A name as the page's data holds it: a JSON string when text is UTF-8, else an array of its
// pieces in order, strings (runs of UTF-8) and numbers (each byte, 0-255, that is not part of a
// UTF-8 character), from which every byte comes back.
Json html_name(std::string_view text);

// JSON text made safe inside a <script> element: each '<', '>' and '&' and the separators
// U+2028 and U+2029 written as a \u escape. They stand only inside strings, so the JSON is the
// same, and no "</script" or "<!--" can end or change the element.
std::string script_safe(std::string_view json);

// What the page's header shows.
struct PageHead {
  std::string_view version;            // the version line
  std::string_view dir1, dir2;         // the two directories, as the walk names them
  std::span<const std::string> words;  // the options as given
  bool recursive = false, content = false, time = true;  // -r, -c, and not -t
};

// The page up to its first row: markup, style, the header's data and the rows' opening. With
// ascii, every character past ASCII in the data is a \u escape (for a terminal).
std::string html_page_start(const PageHead& head, bool ascii);

// The row that opens a directory pair, before its first entry's row: {"u": n, "d": [...]},
// n levels up from the directory of the row before it (from, "" at first; "u" left out when 0),
// then down through the components of "d", to the pair's path below the operands (to). Paths
// have '/' between components, "" for the operands themselves; first tells that no row came
// before it. So a row's size follows the walk's steps, never the depth.
std::string html_directory_row(std::string_view from, std::string_view to, bool first, bool ascii);

// The row of one reported pair: its name, state, and each side ([size, time], with a type code
// after them for all but a file: 1 a directory, 2 a link and its target, 3 anything else;
// null where absent). A number past 2^53, which a script cannot hold exactly, is a string.
std::string html_entry_row(EntryState state, const DirEntry* left, const DirEntry* right,
                           bool ascii);

// The rest of the page after the last row: the counts of every name compared by state, how
// often something could not be read, and the page's script.
std::string html_page_end(const Tally& tally, std::size_t unreadable);

}  // namespace tavorin
