/*
 * Implements the host's own directories as a side of the comparison: opening wraps a host
 * directory in a HostFolder, and listing, opening a sub-folder or opening a file unwraps it again
 * to call the host relative to that directory.
 */
#include "compare/side.h"

namespace tavorin {

namespace {

// The cast is unchecked, so folder must come from a HostSide; the result is null when the
// HostFolder was built on a null borrowed pointer.
const Directory* directory_of(const Folder& folder) {
  return static_cast<const HostSide::HostFolder&>(folder).directory();
}

}  // namespace

std::unique_ptr<Folder> HostSide::open(const std::string& path, HostError* error) {
  std::unique_ptr<Directory> dir = host_.open_directory(nullptr, path, error);
  if (!dir) return nullptr;
  return std::make_unique<HostFolder>(std::move(dir));
}

std::unique_ptr<Folder> HostSide::open_in(const Folder& parent, std::string_view name,
                                          HostError* error) {
  std::unique_ptr<Directory> dir = host_.open_directory(directory_of(parent), name, error);
  if (!dir) return nullptr;
  return std::make_unique<HostFolder>(std::move(dir));
}

const char* HostSide::list(const Folder& folder, const Rules& rules, TimeStampCache& times,
                           const ReadChoices& choices, EntryList& list,
                           std::vector<ReadTrouble>& troubles, Crew* crew) {
  return read_directory(host_, rules, times, directory_of(folder), choices, list, troubles, crew);
}

int HostSide::open_file(const Folder& folder, std::string_view name, HostError* error) {
  const Directory* dir = directory_of(folder);
  // The host call below takes a reference, so a folder without a directory must fail here, as an
  // unreadable file.
  if (!dir) {
    if (error) *error = HostError{Failure::Unreadable, "No such file or directory"};
    return -1;
  }
  return host_.open_file_in(*dir, name, kOpenRead | kOpenKnownFile, error);
}

}  // namespace tavorin
