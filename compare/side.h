// A side of a comparison as the walk sees it: a tree of folders, each of which yields its
// entries as a sorted EntryList, and files, each of which yields its bytes or, from a side that
// keeps no bytes, its digest. The host's directories are one kind of side (HostSide); a saved
// manifest or a tree on another machine is another. The walk calls a side from its worker
// threads only when the side says it may (concurrent).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/entries.h"
#include "host/host.h"

namespace tavorin {

class Crew;

// An open folder of a side; destroying it closes it. A folder goes back only to its side.
class Folder {
 public:
  virtual ~Folder() = default;
};

// What a side's files offer a content comparison.
enum class FileContent : std::uint8_t {
  Bytes,   // open_file and read_at
  Digest,  // digest alone
};

// A SHA-256 digest.
using Digest = std::array<std::uint8_t, 32>;

class TreeSide {
 public:
  virtual ~TreeSide() = default;

  // True when any thread may call the side's services side by side (each folder and file from
  // one thread at a time); false when only the thread that reports may, in the walk's order:
  // the walk then lists this side of each pair when it comes to the pair. A listing from
  // another thread may give a trouble where the reporting thread's would not: the walk lists
  // that folder again on the reporting thread.
  virtual bool concurrent() const = 0;
  // True when the reporting thread too may list folders of a concurrent side out of the walk's
  // order, as a worker does (it reads ahead while it would wait for a worker). A side that takes
  // the reporting thread's calls to come in the walk's order answers false, the default.
  virtual bool lists_ahead_on_any_thread() const { return false; }

  // --- folders ----------------------------------------------------------------------------------
  // Opens the folder at path: the side's top, or a sub-folder by its whole path where its
  // parent is no longer open. Null, error saying why, when it cannot be opened.
  virtual std::unique_ptr<Folder> open(const std::string& path, HostError* error) = 0;
  // Opens the sub-folder name of parent, name spelled as parent's list shows it on disk.
  virtual std::unique_ptr<Folder> open_in(const Folder& parent, std::string_view name,
                                          HostError* error) = 0;
  // Reads folder's entries into list (empty before), sorted, keeping what choices keep, as
  // read_directory (entries.h) reads a directory: the same troubles, the same messages; big
  // folders may share their work out through crew (null: none).
  [[nodiscard]] virtual const char* list(const Folder& folder, const Rules& rules,
                                         TimeStampCache& times, const ReadChoices& choices,
                                         EntryList& list, std::vector<ReadTrouble>& troubles,
                                         Crew* crew) = 0;
  // Gives back every block of a list this side filled.
  virtual void free_list(EntryList& list) = 0;

  // --- files ------------------------------------------------------------------------------------
  virtual FileContent content() const { return FileContent::Bytes; }
  // Opens the regular file name of folder for reading (Bytes): a handle, or -1 (error says why).
  virtual int open_file(const Folder& folder, std::string_view name, HostError* error) = 0;
  // Reads up to count bytes of file from offset on, as WalkHost::read_at does: several threads
  // may read one file at once.
  virtual std::int64_t read_at(int file, std::int64_t offset, void* buffer, std::size_t count,
                               bool cached_only, HostError* error) = 0;
  // Hints that file will be read from its start to its end.
  virtual void advise_sequential(int /*file*/) {}
  // True when file lies on storage where reads far apart cost a seek each.
  virtual bool seeks(int /*file*/) { return false; }
  virtual void close_file(int file) = 0;
  // The digest of the regular file name of folder (Digest): false, error saying why, when it
  // cannot be had.
  virtual bool digest(const Folder& /*folder*/, std::string_view /*name*/, Digest& /*out*/,
                      HostError* error) {
    if (error) *error = HostError{Failure::Unreadable, "no digest"};
    return false;
  }
};

// The host's directories as a side, through the walk's services alone.
class HostSide : public TreeSide {
 public:
  explicit HostSide(WalkHost& host) : host_(host) {}

  // A host folder: a directory opened here, or one the caller keeps (borrowed).
  class HostFolder : public Folder {
   public:
    explicit HostFolder(std::unique_ptr<Directory> dir)
        : owned_(std::move(dir)), dir_(owned_.get()) {}
    explicit HostFolder(const Directory* borrowed) : dir_(borrowed) {}
    const Directory* directory() const { return dir_; }

   private:
    std::unique_ptr<Directory> owned_;
    const Directory* dir_;
  };

  bool concurrent() const override { return host_.concurrency() > 0; }
  bool lists_ahead_on_any_thread() const override { return true; }
  std::unique_ptr<Folder> open(const std::string& path, HostError* error) override;
  std::unique_ptr<Folder> open_in(const Folder& parent, std::string_view name,
                                  HostError* error) override;
  const char* list(const Folder& folder, const Rules& rules, TimeStampCache& times,
                   const ReadChoices& choices, EntryList& list, std::vector<ReadTrouble>& troubles,
                   Crew* crew) override;
  void free_list(EntryList& list) override { free_entry_list(host_, list); }
  int open_file(const Folder& folder, std::string_view name, HostError* error) override;
  std::int64_t read_at(int file, std::int64_t offset, void* buffer, std::size_t count,
                       bool cached_only, HostError* error) override {
    return host_.read_at(file, offset, buffer, count, cached_only, error);
  }
  void advise_sequential(int file) override { host_.advise_sequential(file); }
  bool seeks(int file) override { return host_.seeks(file); }
  void close_file(int file) override { host_.close_file(file); }

 private:
  WalkHost& host_;
};

}  // namespace tavorin
