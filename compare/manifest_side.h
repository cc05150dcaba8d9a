// A manifest as a side of a comparison: a saved file, or the stream of a tree on another
// machine, read line by line as the walk comes to each directory, with bounded memory. Its
// files offer their recorded digests, not bytes. Only the reporting thread calls it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/manifest.h"
#include "compare/side.h"
#include "kernel/run.h"

namespace tavorin {

// Where a manifest's bytes come from.
class ManifestSource {
 public:
  virtual ~ManifestSource() = default;
  // Reads up to count bytes: the number read, 0 at the end, -1 when the source fails (why says
  // why).
  virtual std::int64_t read(char* buffer, std::size_t count, std::string& why) = 0;
  // Ends the source: complete when its manifest was read to its end. An empty text, or why it
  // failed (for a program: its status and what it wrote to standard error).
  virtual std::string close(bool complete) = 0;
};

// The longest line a manifest may hold.
inline constexpr std::size_t kMostManifestLine = 16 * 1024 * 1024;

// The lines of a source, one at a time, checked by the manifest reader. Every error ends the
// run with one message, "<label>: <reason>": the source's own reason where it has one (a
// connection that dropped), else the reader's, which names the line.
class ManifestStream {
 public:
  ManifestStream(Run& run, std::string label, ManifestSource& source);
  // Reads the next record into out; false after the end record. Ends the run on an error.
  bool next(ManifestRecord& out);
  // Reads the rest to the end (checking it), then closes the source; ends the run on an error.
  void finish();
  const ManifestHeader& header() const { return reader_.header(); }
  const std::string& label() const { return label_; }
  [[noreturn]] void fail(const std::string& reason);

 private:
  bool next_line(std::string& line);

  Run& run_;
  std::string label_;
  ManifestSource& source_;
  ManifestReader reader_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool at_end_ = false;    // the source has no more bytes
  bool complete_ = false;  // the end record was read
  bool closed_ = false;
};

// Reads a manifest from source whole, checking every line, without keeping it: for a saved file,
// whose errors are then told before anything is listed. Ends the run on an error.
void check_manifest(Run& run, const std::string& label, ManifestSource& source);

class ManifestSide : public TreeSide {
 public:
  // A side of the stream's tree (its header already read, as the constructor does), whose
  // directories are listed under the run's rules. Sections of directories the walk does not
  // enter are passed over; where the manifest's rules order names otherwise than the run's, the
  // sections passed over are kept, since the walk may ask for them later.
  ManifestSide(Run& run, ManifestStream& stream);

  bool concurrent() const override { return false; }
  FileContent content() const override { return FileContent::Digest; }
  std::unique_ptr<Folder> open(const std::string& path, HostError* error) override;
  std::unique_ptr<Folder> open_in(const Folder& parent, std::string_view name,
                                  HostError* error) override;
  const char* list(const Folder& folder, const Rules& rules, TimeStampCache& times,
                   const ReadChoices& choices, EntryList& list, std::vector<ReadTrouble>& troubles,
                   Crew* crew) override;
  void free_list(EntryList& list) override { free_entry_list(run_.walk, list); }
  int open_file(const Folder&, std::string_view, HostError* error) override;
  std::int64_t read_at(int, std::int64_t, void*, std::size_t, bool, HostError* error) override;
  void close_file(int) override {}
  bool digest(const Folder& folder, std::string_view name, Digest& out, HostError* error) override;

 private:
  // One directory's lines: its entries and what could not be read of it.
  struct Section {
    std::vector<ManifestEntry> entries;
    std::vector<std::pair<std::string, std::string>> troubles;  // path, reason
  };
  // The section of the directory below (a path below the root), read from the stream up to it.
  bool take_section(const std::string& below, Section& out);
  void read_section(Section& out);

  Run& run_;
  ManifestStream& stream_;
  const bool keep_passed_;    // sections passed over are kept (the rules order otherwise)
  std::string top_;           // the path the walk opened the top by
  bool have_record_ = false;  // record_ holds the stream's next record, not yet taken
  ManifestRecord record_;     //
  bool ended_ = false;        // the end record has been read
  std::map<std::string, Section> passed_;  // with keep_passed_
};

}  // namespace tavorin
