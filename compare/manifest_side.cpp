#include "compare/manifest_side.h"

#include <cstring>
#include <optional>

#include "kernel/names.h"

namespace tavorin {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// A folder of a manifest: its path below the root, and, once listed, its files' digests (or why
// a file's digest was not recorded), by name as the manifest spells it.
class ManifestFolder : public Folder {
 public:
  explicit ManifestFolder(std::string below) : below_(std::move(below)) {}
  const std::string& below() const { return below_; }
  struct File {
    std::optional<std::string> digest;
    std::string trouble;
  };
  mutable std::map<std::string, File, std::less<>> files;

 private:
  std::string below_;
};

const ManifestFolder& manifest_folder(const Folder& folder) {
  return static_cast<const ManifestFolder&>(folder);
}

std::string joined(const std::string& below, std::string_view name) {
  return below.empty() ? std::string(name) : below + '/' + std::string(name);
}

// The record a search would have given for a manifest's entry.
FindRecord record_of(const ManifestEntry& e) {
  FindRecord found;
  found.name.assign(manifest_name(e.path));
  switch (e.type) {
    case ManifestType::Directory: found.attributes = kAttrDirectory; break;
    case ManifestType::Link: found.attributes = kAttrLink; break;
    case ManifestType::Other: found.attributes = kAttrSpecial; break;
    case ManifestType::File: break;
  }
  if (e.mode && !(*e.mode & 0200)) found.attributes |= kAttrReadOnly;
  if (found.name.starts_with('.')) found.attributes |= kAttrHidden;
  found.has_full_time = true;
  found.full_time = e.time;
  found.full_time_ns = e.time_ns;
  found.size = e.type == ManifestType::Directory ? 0 : e.size;
  found.id = e.id;
  found.link_target = e.target;
  return found;
}

}  // namespace

// --- the stream ---------------------------------------------------------------------------------

ManifestStream::ManifestStream(Run& run, std::string label, ManifestSource& source)
    : run_(run), label_(std::move(label)), source_(source) {
  ManifestRecord header;
  std::string line;
  if (!next_line(line)) fail(reader_.finish());
  if (std::string e = reader_.read(line, header); !e.empty()) fail(e);
}

void ManifestStream::fail(const std::string& reason) {
  std::string why;
  if (!closed_) {
    closed_ = true;
    why = source_.close(false);
  }
  if (why.empty())
    why = reason;
  else if (reader_.line() > 0 && !complete_)
    why =
        "the manifest ended at line " + std::to_string(reader_.line()) + ", before its end: " + why;
  fatal(run_, label_ + ": " + why);
}

bool ManifestStream::next_line(std::string& line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      line.assign(buffer_, start_, end - start_);
      start_ = end + 1;
      return true;
    }
    if (buffer_.size() - start_ > kMostManifestLine)
      fail("line " + std::to_string(reader_.line() + 1) + " is longer than " +
           std::to_string(kMostManifestLine / (1024 * 1024)) + " MiB");
    if (at_end_) {
      // Every line ends in a newline: one without is the last one cut short.
      if (start_ == buffer_.size()) return false;
      fail("truncated: it ends inside line " + std::to_string(reader_.line() + 1));
    }
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadSize);
    std::string why;
    const std::int64_t got = source_.read(buffer_.data() + had, kReadSize, why);
    if (got < 0) fail(why);
    buffer_.resize(had + static_cast<std::size_t>(got));
    if (got == 0) at_end_ = true;
  }
}

bool ManifestStream::next(ManifestRecord& out) {
  if (complete_) return false;
  std::string line;
  if (!next_line(line)) fail(reader_.finish());
  if (std::string e = reader_.read(line, out); !e.empty()) fail(e);
  if (out.kind == ManifestRecord::Kind::End) complete_ = true;
  return true;
}

void ManifestStream::finish() {
  ManifestRecord record;
  while (next(record)) {
  }
  std::string line;
  if (next_line(line)) {
    ManifestRecord after;
    fail(reader_.read(line, after));
  }
  if (!closed_) {
    closed_ = true;
    if (std::string why = source_.close(true); !why.empty()) fatal(run_, label_ + ": " + why);
  }
}

void check_manifest(Run& run, const std::string& label, ManifestSource& source) {
  ManifestStream stream(run, label, source);
  stream.finish();
}

// --- the side -----------------------------------------------------------------------------------

ManifestSide::ManifestSide(Run& run, ManifestStream& stream)
    : run_(run), stream_(stream), keep_passed_(stream.header().rules != run.rules.name) {}

std::unique_ptr<Folder> ManifestSide::open(const std::string& path, HostError*) {
  // The top, or a folder given back and opened again by its whole path.
  if (top_.empty() || path.size() <= top_.size()) {
    if (top_.empty()) top_ = path;
    return std::make_unique<ManifestFolder>(std::string());
  }
  std::string below = path.substr(top_.size());
  while (!below.empty() && below.front() == '/') below.erase(0, 1);
  return std::make_unique<ManifestFolder>(std::move(below));
}

std::unique_ptr<Folder> ManifestSide::open_in(const Folder& parent, std::string_view name,
                                              HostError*) {
  return std::make_unique<ManifestFolder>(joined(manifest_folder(parent).below(), name));
}

void ManifestSide::read_section(Section& out) {
  for (;;) {
    if (!have_record_) {
      if (!stream_.next(record_)) {
        ended_ = true;
        return;
      }
      have_record_ = true;
    }
    switch (record_.kind) {
      case ManifestRecord::Kind::Entry: out.entries.push_back(std::move(record_.entry)); break;
      case ManifestRecord::Kind::Trouble:
        out.troubles.emplace_back(std::move(record_.entry.path), std::move(record_.reason));
        break;
      case ManifestRecord::Kind::Directory: return;  // the next section's start, kept
      case ManifestRecord::Kind::End:
        ended_ = true;
        have_record_ = false;
        return;
    }
    have_record_ = false;
  }
}

bool ManifestSide::take_section(const std::string& below, Section& out) {
  if (auto kept = passed_.find(below); kept != passed_.end()) {
    out = std::move(kept->second);
    passed_.erase(kept);
    return true;
  }
  while (!ended_) {
    if (!have_record_) {
      if (!stream_.next(record_)) {
        ended_ = true;
        break;
      }
      have_record_ = true;
    }
    if (record_.kind == ManifestRecord::Kind::End) {
      ended_ = true;
      have_record_ = false;
      break;
    }
    // Between sections only a directory's line can come (the reader has checked that).
    const std::string path = std::move(record_.entry.path);
    have_record_ = false;
    Section section;
    read_section(section);
    if (path == below) {
      out = std::move(section);
      return true;
    }
    if (keep_passed_) passed_.emplace(path, std::move(section));
  }
  return false;
}

const char* ManifestSide::list(const Folder& folder, const Rules& rules, TimeStampCache& times,
                               const ReadChoices& choices, EntryList& list,
                               std::vector<ReadTrouble>& troubles, Crew*) {
  const ManifestFolder& f = manifest_folder(folder);
  Section section;
  if (!take_section(f.below(), section)) {
    troubles.push_back({std::string(), HostError{Failure::Unreadable, "not in the manifest"}});
    return nullptr;
  }
  std::vector<FindRecord> records;
  records.reserve(section.entries.size() + section.troubles.size());
  std::vector<ReadTrouble> own;
  for (auto& [path, reason] : section.troubles) {
    if (path == f.below()) {
      own.push_back({std::string(), HostError{Failure::Unreadable, reason}});
      continue;
    }
    // A file whose digest could not be made is recorded as an entry too: its reason is kept
    // for the comparison that asks for the digest.
    bool entry_too = false;
    for (const ManifestEntry& e : section.entries)
      if (e.path == path) entry_too = true;
    if (entry_too) {
      f.files[std::string(manifest_name(path))].trouble = reason;
      continue;
    }
    FindRecord found;
    found.name.assign(manifest_name(path));
    found.error = HostError{Failure::Unreadable, reason};
    records.push_back(std::move(found));
  }
  for (const ManifestEntry& e : section.entries) {
    records.push_back(record_of(e));
    if (e.type == ManifestType::File && e.digest)
      f.files[std::string(manifest_name(e.path))].digest = e.digest;
  }
  const char* failure = list_records(run_.walk, rules, times, records, choices, list, troubles);
  for (ReadTrouble& t : own) troubles.push_back(std::move(t));
  return failure;
}

int ManifestSide::open_file(const Folder&, std::string_view, HostError* error) {
  if (error) *error = HostError{Failure::Unreadable, "a manifest holds no bytes"};
  return -1;
}

std::int64_t ManifestSide::read_at(int, std::int64_t, void*, std::size_t, bool, HostError* error) {
  if (error) *error = HostError{Failure::Unreadable, "a manifest holds no bytes"};
  return -1;
}

bool ManifestSide::digest(const Folder& folder, std::string_view name, Digest& out,
                          HostError* error) {
  const ManifestFolder& f = manifest_folder(folder);
  const auto it = f.files.find(name);
  if (it == f.files.end() || !it->second.digest || it->second.digest->size() != out.size()) {
    if (error)
      *error = HostError{Failure::Unreadable, it != f.files.end() && !it->second.trouble.empty()
                                                  ? it->second.trouble
                                                  : std::string("no digest was recorded")};
    return false;
  }
  std::memcpy(out.data(), it->second.digest->data(), out.size());
  return true;
}

}  // namespace tavorin
