// The side of a comparison that is not a directory here: a saved manifest (--against=FILE) or a
// tree on another machine (an ssh:// operand, whose manifest ssh brings as the other machine
// writes it). Either is read by the walk as a ManifestSide.
#pragma once

#include <memory>
#include <string>

#include "compare/manifest_side.h"
#include "kernel/run.h"

namespace tavorin {

struct OtherSide {
  std::unique_ptr<ManifestSource> source;
  std::unique_ptr<ManifestStream> stream;
  std::unique_ptr<ManifestSide> side;
  std::string dir;  // the path its tokens give: the recorded root, or host:path
};

// The manifest in file as a side: read whole and checked first, so that a manifest that is not
// one, or is cut short, is told (naming the line) before anything is listed; then read again
// as the walk goes. Every refusal ends the run with its message.
OtherSide open_manifest_side(Run& run, const std::string& file);

// The tree of an ssh:// operand as a side: ssh started with TAVORIN_SSH's words (default
// "ssh") to run --remote-program (default "tavorin") there with --manifest, its manifest read
// as it comes. Every refusal, and ssh's failure to give a manifest, ends the run with one
// message naming the operand.
OtherSide open_remote_side(Run& run, const std::string& operand);

// Ends the side once the walk is done: the rest of its manifest read and checked, the source
// closed (ssh waited for). Ends the run with a message when that fails.
void finish_side(OtherSide& side);

}  // namespace tavorin
