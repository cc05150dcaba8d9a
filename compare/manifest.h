// The manifest: a tree written as lines of JSON, in the walk's order, to be compared later or on
// another machine. Pure functions: each record to its line, and a reader that takes the lines
// one by one, checks each and their order, and says what is wrong and on which line.
//
//   {"tavorin_manifest":1,"rules":"posix","root":"/home/me/src","digest":"sha256"}   the header
//   {"dir":""}                                   the entries of the root follow
//   {"path":"a.c","type":"file","size":12,"time":1700000000,"time_ns":5,"mode":"0644",
//    "digest":"e3b0..."}
//   {"path":"lib","type":"dir","size":0,"time":1700000000,"time_ns":0,"mode":"0755","id":[..]}
//   {"path":"secret","trouble":"Permission denied"}   something the writer could not read
//   {"dir":"lib"}                                the entries of lib follow
//   ...
//   {"end":2}                                    the last line: how many entries it holds
//
// Paths lie below the root, '/' between components; names that are not UTF-8 keep their bytes
// beside them (kernel/json_text.h). A directory's entries come in name order under the rules the
// header names, and the directories in the walk's order: each after its parent's entries, depth
// first, those of one parent in name order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/timestamp.h"
#include "host/host.h"

namespace tavorin {

// The version of the manifest format this program writes, and the newest it reads.
inline constexpr int kManifestVersion = 1;

// The header: how the manifest was written.
struct ManifestHeader {
  int version = kManifestVersion;
  std::string rules;   // the rule set it was written under: "posix", "dos" or "windows"
  std::string root;    // the directory written, as an absolute path on the writer's machine
  std::string digest;  // the algorithm of the files' digests ("sha256"); empty: none recorded
  bool links = false;  // links are recorded as links (--no-dereference), not followed
  FileId id;           // the root directory's identity, where the writer knew it
};

enum class ManifestType : std::uint8_t { File, Directory, Link, Other };

// One entry: a name below the root and what the writer found of it.
struct ManifestEntry {
  std::string path;  // below the root
  ManifestType type = ManifestType::File;
  std::int64_t size = 0;              // bytes; 0 for a directory
  std::int64_t time = kNoTimeStamp;   // seconds since 1970-01-01 UTC; kNoTimeStamp: unknown
  std::uint32_t time_ns = 0;          // the nanoseconds within that second
  std::optional<std::uint32_t> mode;  // the permission bits, where the writer knew them
  std::string target;                 // a link's target
  std::optional<std::string> digest;  // a file's digest (its bytes), under a header that names
                                      // an algorithm; nullopt: the file could not be read
  FileId id;                          // a directory's identity, where the writer knew it
};

// One line after the header.
struct ManifestRecord {
  enum class Kind : std::uint8_t {
    Directory,  // the entries of the directory at entry.path follow
    Entry,      // entry
    Trouble,    // something at entry.path could not be read, for reason
    End,        // the last line; count entries came before it
  };
  Kind kind = Kind::Entry;
  ManifestEntry entry;
  std::string reason;
  std::uint64_t count = 0;
};

// The lines, each with its newline.
std::string manifest_header_line(const ManifestHeader& header);
std::string manifest_directory_line(std::string_view path);
// An entry under header (a file's digest is written when the header names an algorithm).
std::string manifest_entry_line(const ManifestHeader& header, const ManifestEntry& entry);
std::string manifest_trouble_line(std::string_view path, std::string_view reason);
std::string manifest_end_line(std::uint64_t entries);

// The rule set a header names: its order of names is the manifest's. Null for a name no
// header may hold (the reader refuses it).
const Rules* manifest_rules(const ManifestHeader& header);

// Reads a manifest line by line and checks it: the header first, every field of every record,
// each entry in its directory and in name order, each directory where the walk comes to it,
// the end last. An error is "line N: what is wrong"; after one, the reader reads no more.
// Memory: the directories from the root to the current one, each with the names of its
// sub-directories still to come.
class ManifestReader {
 public:
  // The next line (without its line end; a carriage return before it is dropped) into out.
  // An empty text, or the error.
  std::string read(std::string_view line, ManifestRecord& out);
  // What is wrong when the manifest ends here: an empty text when its end record was read.
  std::string finish() const;
  // The header, once line 1 has been read.
  const ManifestHeader& header() const { return header_; }
  // The number of the line read last.
  std::uint64_t line() const { return line_; }

 private:
  struct Open {
    std::string path;               // of the directory whose entries are read
    std::vector<std::string> subs;  // its sub-directories' names, in order
    std::size_t next_sub = 0;       // subs before this one have come or been passed over
    std::string last;               // the last entry's name
    std::string last_key;           // and its key under the rules
    bool any = false;               // an entry has come
  };
  std::string fail(std::string what);
  std::string enter(const std::string& path);
  std::string place_entry(const ManifestEntry& entry);

  ManifestHeader header_;
  const Rules* rules_ = nullptr;
  std::uint64_t line_ = 0;
  std::uint64_t entries_ = 0;
  bool failed_ = false;
  bool ended_ = false;
  std::vector<Open> open_;  // the root first
};

// The directory part of a path below the root ("" for a name of the root) and its last name.
std::string_view manifest_parent(std::string_view path);
std::string_view manifest_name(std::string_view path);

}  // namespace tavorin
