/*
 * Turns a stream of manifest lines into directory listings and recorded digests for a tree
 * comparison. Bytes of the source are cut into lines, checked by the reader and queued as batches
 * of records, normally by the stream's own thread. The side pulls those records and gathers them
 * into one section for each directory. Listing a folder looks up its section, reading on in the
 * stream until it turns up, and makes search records of its entries. The side's mutex lets one of
 * its threads pull at a time, and a failed stream ends the run once the reporting thread meets it.
 */
#include "compare/manifest_side.h"

#include <cstring>
#include <optional>
#include <system_error>

#include "kernel/names.h"

namespace tavorin {

namespace {

// Bytes asked of the source at a time; next_line grows its buffer by this much before each read.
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
  // Filled by list, which gets its folder as const, hence mutable. digest answers from it, so a
  // folder that was not listed has no digests to offer. The std::less<> lets a name be looked up
  // by string_view without making a string of it.
  mutable std::map<std::string, File, std::less<>> files;

 private:
  std::string below_;
};

// The cast is unchecked: the folder must come from open or open_in of a ManifestSide.
const ManifestFolder& manifest_folder(const Folder& folder) {
  return static_cast<const ManifestFolder&>(folder);
}

// Spells a path as the sections are keyed, with no leading slash: "" and "lib" give "lib", "lib"
// and "a" give "lib/a".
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
  // The owner's write bit decides: 0444 & 0200 is 0, so the entry is read-only, while 0644 keeps
  // the bit. An entry whose mode is not known is not marked.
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
  // Read before the thread exists, so header() is ready when the constructor returns. What else
  // the first reads brought in stays in buffer_, where the thread goes on from it.
  ManifestRecord header;
  std::string line, why;
  switch (next_line(line, why)) {
    case Line::Got: break;
    // The source gave no line at all; the reader's finish supplies the reason.
    case Line::End: fail(reader_.finish());
    case Line::Failed: fail(why);
  }
  if (std::string e = reader_.read(line, header); !e.empty()) fail(e);
  try {
    thread_ = std::thread([this] { read_ahead(); });
  } catch (const std::system_error&) {
    // No thread: the takers read the source themselves.
  }
}

ManifestStream::~ManifestStream() { stop_reading(); }

// The thread can be waiting in two places: for room in the queue, which stopping_ and room_ end,
// or in a read, which interrupt ends. Both are dealt with before the join, or it could wait for
// good. Without a joinable thread there is nothing to do, so fail and the destructor may both call
// this.
void ManifestStream::stop_reading() {
  if (!thread_.joinable()) return;
  bool reading = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, since otherwise the thread could test its condition just before the
    // change, miss the notification and sleep on.
    stopping_ = true;
    // Once an ending is set the thread makes no more reads, so there is nothing to interrupt.
    reading = ending_ == Ending::None;
  }
  room_.notify_all();
  if (reading) source_.interrupt();
  thread_.join();
}

// The thread is joined first, so that close does not run beside a read. A reason from close takes
// the place of the one given, and is put after the last line read when the header was reached but
// the end record was not.
void ManifestStream::fail(const std::string& reason) {
  stop_reading();
  std::string why;
  if (!closed_) {
    closed_ = true;
    why = source_.close(false);
  }
  if (why.empty())
    why = reason;
  else if (reader_.line() > 0 && !end_read_)
    why =
        "the manifest ended at line " + std::to_string(reader_.line()) + ", before its end: " + why;
  fatal(run_, label_ + ": " + why);
}

void ManifestStream::fail_here() {
  std::string reason;
  Ending ending;
  {
    // Copied out in a block of its own: stop_reading, called below directly or through fail, locks
    // the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    ending = ending_;
    reason = error_;
  }
  if (ending == Ending::Memory) {
    stop_reading();
    fatal(run_, "memory exhausted.");
  }
  fail(reason);
}

ManifestStream::Line ManifestStream::next_line(std::string& line, std::string& why) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      line.assign(buffer_, start_, end - start_);
      start_ = end + 1;
      return Line::Got;
    }
    // Tested while the buffer holds no whole line, so a source that sends no newline cannot make
    // it grow without end. The reader has not counted this line yet, hence the + 1.
    if (buffer_.size() - start_ > kMostManifestLine) {
      why = "line " + std::to_string(reader_.line() + 1) + " is longer than " +
            std::to_string(kMostManifestLine / (1024 * 1024)) + " MiB";
      return Line::Failed;
    }
    if (at_end_) {
      // Every line ends in a newline: one without is the last one cut short.
      if (start_ == buffer_.size()) return Line::End;
      why = "truncated: it ends inside line " + std::to_string(reader_.line() + 1);
      return Line::Failed;
    }
    // Lines are taken by moving start_ alone; the used part is dropped here, once for each read,
    // rather than shifting the buffer for every line.
    buffer_.erase(0, start_);
    start_ = 0;
    // The buffer is grown for the read, then cut back to what came, so no filler bytes are ever
    // searched for a newline.
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadSize);
    const std::int64_t got = source_.read(buffer_.data() + had, kReadSize, why);
    if (got < 0) {
      buffer_.resize(had);
      return Line::Failed;
    }
    buffer_.resize(had + static_cast<std::size_t>(got));
    // The loop runs once more, to tell a clean end from a last line that has no newline.
    if (got == 0) at_end_ = true;
  }
}

ManifestStream::Ending ManifestStream::read_some(std::vector<ManifestRecord>& batch,
                                                 std::string& why) {
  Ending ending = Ending::None;
  try {
    // The lines the buffer holds, then one read of the source.
    do {
      // Only the first line of a call can wait for the source: the loop goes on while a whole line
      // is buffered, or after the source's end, where next_line reads no more and comes to End or
      // Failed.
      std::string line;
      const Line got = next_line(line, why);
      if (got == Line::Failed) {
        ending = Ending::Failed;
        break;
      }
      if (got == Line::End) {
        // The end of the bytes is a good ending only if the reader finds the manifest whole.
        why = reader_.finish();
        ending = why.empty() ? Ending::Complete : Ending::Failed;
        break;
      }
      ManifestRecord record;
      if (std::string e = reader_.read(line, record); !e.empty()) {
        why = std::move(e);
        ending = Ending::Failed;
        break;
      }
      if (record.kind == ManifestRecord::Kind::End) end_read_ = true;
      batch.push_back(std::move(record));
    } while (buffer_.find('\n', start_) != std::string::npos || at_end_);
  } catch (const std::bad_alloc&) {
    // The records already in batch are kept; queue hands them over ahead of this ending.
    ending = Ending::Memory;
  }
  return ending;
}

bool ManifestStream::queue(std::vector<ManifestRecord>& batch, bool wait, Ending ending,
                           std::string& why) {
  constexpr std::size_t kMostQueued = 8192;  // records, a few MiB
  std::unique_lock<std::mutex> lock(mutex_);
  // Room is tested before the batch is added, so one batch may pass the limit: with 8191 records
  // queued, a batch of 300 makes 8491. A taker that reads for itself does not wait, since it would
  // be waiting for its own taking.
  if (wait) room_.wait(lock, [&] { return stopping_ || queued_ < kMostQueued; });
  if (stopping_) return false;
  // The batch and the ending together: a taker sees the ending after every record before it.
  try {
    if (!batch.empty()) {
      batches_.push_back(std::move(batch));
      queued_ += batches_.back().size();
    }
  } catch (const std::bad_alloc&) {
    // The batch could not be stored, so the stream must end here; going on would drop its records
    // unnoticed.
    ending = Ending::Memory;
  }
  // A moved-from vector has no stated contents; cleared, it can be filled again by read_ahead.
  batch.clear();
  if (ending != Ending::None) {
    ending_ = ending;
    error_ = std::move(why);
  }
  lock.unlock();
  ready_.notify_all();
  return ending == Ending::None;
}

void ManifestStream::read_ahead() {
  std::vector<ManifestRecord> batch;
  for (;;) {
    std::string why;
    const Ending ending = read_some(batch, why);
    if (!queue(batch, true, ending, why)) return;
  }
}

ManifestStream::Pull ManifestStream::pull(ManifestRecord& out) {
  if (end_taken_) return Pull::End;
  while (taken_ == taking_.size()) {
    // taking_ and taken_ are used without the lock, which is then needed once for a batch and not
    // for every record. This is why takers must come one at a time.
    taking_.clear();
    taken_ = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a thread the taker does the reading. The lock is released first, because read_some
    // may wait and queue locks the mutex itself.
    if (!thread_.joinable() && batches_.empty() && ending_ == Ending::None) {
      lock.unlock();
      std::vector<ManifestRecord> batch;
      std::string why;
      const Ending ending = read_some(batch, why);
      queue(batch, false, ending, why);
      continue;
    }
    ready_.wait(lock, [&] { return !batches_.empty() || ending_ != Ending::None; });
    // Every batch has been taken and none held the end record, so whatever ending is set, the
    // manifest broke off.
    if (batches_.empty()) return Pull::Failed;  // the stream ends with its end record
    taking_ = std::move(batches_.front());
    batches_.pop_front();
    queued_ -= taking_.size();
    lock.unlock();
    room_.notify_one();
  }
  out = std::move(taking_[taken_++]);
  if (out.kind == ManifestRecord::Kind::End) end_taken_ = true;
  return Pull::Record;
}

bool ManifestStream::next(ManifestRecord& out) {
  switch (pull(out)) {
    case Pull::Record: return true;
    case Pull::End: return false;
    case Pull::Failed: fail_here();
  }
  return false;
}

void ManifestStream::finish() {
  ManifestRecord record;
  while (next(record)) {
  }
  // What follows the end record is read too: nothing but the source's end may come.
  if (thread_.joinable()) thread_.join();
  // After the join ending_ is read without the lock. Without a thread the source may not have been
  // read past the end record, so the loop does that here.
  if (ending_ != Ending::Complete) {
    while (ending_ == Ending::None) {
      std::vector<ManifestRecord> after;
      std::string why;
      const Ending ending = read_some(after, why);
      queue(after, false, ending, why);
    }
    fail_here();
  }
  // fail closes the source too; closed_ keeps it to one call.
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
    : run_(run),
      stream_(stream),
      keep_passed_(stream.header().rules != run.rules.name),
      reporter_(std::this_thread::get_id()) {}

std::unique_ptr<Folder> ManifestSide::open(const std::string& path, HostError*) {
  // The top, or a folder given back and opened again by its whole path.
  std::lock_guard<std::mutex> lock(mutex_);
  // The first path opened becomes the top, and any path no longer than it stands for the root.
  if (top_.empty() || path.size() <= top_.size()) {
    if (top_.empty()) top_ = path;
    return std::make_unique<ManifestFolder>(std::string());
  }
  // The cut goes by length alone, so path must lie under top_: with "/srv/a" as the top,
  // "/srv/a/lib/x" leaves "/lib/x", and then "lib/x".
  std::string below = path.substr(top_.size());
  while (!below.empty() && below.front() == '/') below.erase(0, 1);
  return std::make_unique<ManifestFolder>(std::move(below));
}

std::unique_ptr<Folder> ManifestSide::open_in(const Folder& parent, std::string_view name,
                                              HostError*) {
  return std::make_unique<ManifestFolder>(joined(manifest_folder(parent).below(), name));
}

// A section has no closing line, so the next directory's record closes it and opens the one after.
// For the root with entry a, then lib with entry b, the first call keeps the root at place 0 and
// leaves lib open in building_; the second reads b and the end record, and keeps lib at place 1.
bool ManifestSide::read_section() {
  for (;;) {
    if (!have_record_) {
      switch (stream_.pull(record_)) {
        case ManifestStream::Pull::Record: break;
        case ManifestStream::Pull::End: record_.kind = ManifestRecord::Kind::End; break;
        case ManifestStream::Pull::Failed: return false;
      }
      have_record_ = true;
    }
    switch (record_.kind) {
      case ManifestRecord::Kind::Entry:
        building_.entries.push_back(std::move(record_.entry));
        have_record_ = false;
        continue;
      case ManifestRecord::Kind::Trouble:
        building_.troubles.emplace_back(std::move(record_.entry.path), std::move(record_.reason));
        have_record_ = false;
        continue;
      case ManifestRecord::Kind::Directory:
      case ManifestRecord::Kind::End: break;
    }
    // A section's end: the next one's start, or the manifest's.
    bool kept = false;
    if (building_open_) {
      const std::size_t entries = building_.entries.size();
      // Copied before building_ is moved away, as the key for places_.
      std::string path = building_.path;
      kept_.emplace(next_place_, std::make_shared<const Section>(std::move(building_)));
      places_[std::move(path)] = next_place_++;
      kept_entries_ += entries;
      building_ = Section{};
      building_open_ = false;
      kept = true;
    }
    if (record_.kind == ManifestRecord::Kind::End) {
      ended_ = true;
      have_record_ = false;
      return true;
    }
    // Between sections only a directory's line can come (the reader has checked that).
    building_.path = std::move(record_.entry.path);
    building_open_ = true;
    have_record_ = false;
    // The manifest's first directory line closes nothing, so the loop goes on to fill the section
    // it opened.
    if (kept) return true;
  }
}

void ManifestSide::forget_before(std::uint64_t place) {
  while (!kept_.empty() && kept_.begin()->first < place) {
    const Section& section = *kept_.begin()->second;
    kept_entries_ -= section.entries.size();
    // section refers into kept_, so its path is used before that element is erased. A thread still
    // listing the section holds a share of its own.
    places_.erase(section.path);
    kept_.erase(kept_.begin());
  }
}

ManifestSide::Found ManifestSide::take_section(const std::string& below, bool reporting,
                                               std::shared_ptr<const Section>& out) {
  // Sections kept for the walk's threads: at most this many entries, beyond which a thread
  // that does not report leaves its folder for the reporting thread.
  constexpr std::size_t kMostKept = 65536;
  for (;;) {
    if (auto place = places_.find(below); place != places_.end()) {
      const std::uint64_t at = place->second;
      auto kept = kept_.find(at);
      if (keep_passed_) {
        // Handed over for good: in this mode a section is given out once.
        out = std::move(kept->second);
        kept_entries_ -= out->entries.size();
        kept_.erase(kept);
        places_.erase(place);
      } else {
        // Kept until the reporting thread has passed it: its list may be made again there.
        out = kept->second;
        if (reporting) forget_before(at);
      }
      return Found::Yes;
    }
    // The folder sought has not been read yet, so the kept sections are all behind the reporting
    // thread; dropping them bounds the memory while it reads on.
    if (reporting && !keep_passed_) forget_before(next_place_);  // every one read lies before
    if (ended_) return Found::Absent;
    if (!reporting && kept_entries_ >= kMostKept) return Found::Later;
    if (!read_section()) {
      // Another thread must not end the run: it leaves the failure to be met again by the
      // reporting thread.
      if (!reporting) return Found::Later;
      stream_.fail_here();
    }
  }
}

const char* ManifestSide::list(const Folder& folder, const Rules& rules, TimeStampCache& times,
                               const ReadChoices& choices, EntryList& list,
                               std::vector<ReadTrouble>& troubles, Crew*) {
  const ManifestFolder& f = manifest_folder(folder);
  std::shared_ptr<const Section> found_section;
  const bool reporting = std::this_thread::get_id() == reporter_;
  Found found;
  {
    // Held while the stream is read, since pull takes one thread at a time. The listing below
    // needs no lock, as found_section keeps the section alive even if it is forgotten meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    found = take_section(f.below(), reporting, found_section);
  }
  if (found != Found::Yes) {
    // Later: a trouble, for which the walk lists the folder again on the reporting thread.
    troubles.push_back(
        {std::string(), HostError{Failure::Unreadable,
                                  found == Found::Later ? "read later" : "not in the manifest"}});
    return nullptr;
  }
  const Section& section = *found_section;
  std::vector<FindRecord> records;
  records.reserve(section.entries.size() + section.troubles.size());
  std::vector<ReadTrouble> own;
  for (auto& [path, reason] : section.troubles) {
    // Trouble with the folder itself, not with something in it, so it goes to the caller's
    // troubles with an empty name.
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
    // Something that could not be read and has no entry still gets a record, which carries its
    // error into the listing.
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
  // A digest of another length than the one asked for counts as not recorded; the test also keeps
  // the memcpy below within the stored bytes.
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
