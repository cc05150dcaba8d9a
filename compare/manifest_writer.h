// The manifest of one tree (compare/manifest.h) written to standard output: its directories
// read depth first by the reporting thread, each one's entries in name order under the run's
// rules, every line written as the walk comes to it; with digests, the regular files are hashed
// by the walk's threads ahead of the line that holds them, within a bounded window.
#pragma once

#include <string>

#include "kernel/run.h"

namespace tavorin {

// Writes the manifest of the whole tree at dir (a directory): every entry below it, with the
// digests of its regular files under run.options.compare_content, links as links under
// run.options.no_dereference, what --exclude and --include leave out left out. What cannot be
// read is told (report_trouble) where the walk comes to it and kept as a trouble line; a
// directory that is one of its own ancestors is listed and not entered. Resources that stay
// short, or a digest the library cannot make, end the run with a message.
void write_manifest(Run& run, const std::string& dir);

}  // namespace tavorin
