// A manifest as a side of a comparison: a saved file, or the stream of a tree on another
// machine, read and checked by a thread of its own as it comes, and listed as the walk comes
// to each directory, with bounded memory. Its files offer their recorded digests, not bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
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
  // Called from another thread: makes a read that waits return soon, and every later one end
  // (0 or -1); the source is then closed as not complete.
  virtual void interrupt() {}
  // Ends the source: complete when its manifest was read to its end. An empty text, or why it
  // failed (for a program: its status and what it wrote to standard error).
  virtual std::string close(bool complete) = 0;
};

// The longest line a manifest may hold.
inline constexpr std::size_t kMostManifestLine = 16 * 1024 * 1024;

// The records of a source, checked by the manifest reader on a thread of the stream's own,
// which reads ahead of the takers by at most a few MiB of records. Every error ends the run
// with one message, "<label>: <reason>": the source's own reason where it has one (a
// connection that dropped), else the reader's, which names the line; an error reaches the
// takers after every record before it, in order.
class ManifestStream {
 public:
  // Reads the header (ending the run when it is not one), then starts the reading thread.
  ManifestStream(Run& run, std::string label, ManifestSource& source);
  // Stops the reading thread (interrupting the source) and waits for it.
  ~ManifestStream();
  ManifestStream(const ManifestStream&) = delete;
  ManifestStream& operator=(const ManifestStream&) = delete;

  enum class Pull : std::uint8_t { Record, End, Failed };
  // The next record into out (Record, the end record too); End after the end record; Failed
  // where the stream failed (what fail_here tells). Never ends the run. Any thread, one at a
  // time.
  Pull pull(ManifestRecord& out);
  // Reads the next record into out; false after the end record. Ends the run on an error: the
  // reporting thread only.
  bool next(ManifestRecord& out);
  // Reads the rest to the end (checking it), then closes the source; ends the run on an error.
  void finish();
  // Ends the run with the error pull found.
  [[noreturn]] void fail_here();
  const ManifestHeader& header() const { return reader_.header(); }
  const std::string& label() const { return label_; }
  [[noreturn]] void fail(const std::string& reason);

 private:
  enum class Line : std::uint8_t { Got, End, Failed };
  // The next line of the source, without its newline; Failed with why.
  Line next_line(std::string& line, std::string& why);
  enum class Ending : std::uint8_t { None, Complete, Failed, Memory };
  // The reading thread's work up to the next read of the source that may wait: its records
  // into batch, and how the stream ended there (None: it goes on), why with Failed.
  Ending read_some(std::vector<ManifestRecord>& batch, std::string& why);
  // Hands batch and the ending over to the takers, waiting for room when wait; false when the
  // reading is over.
  bool queue(std::vector<ManifestRecord>& batch, bool wait, Ending ending, std::string& why);
  void read_ahead();  // the reading thread
  void stop_reading();

  Run& run_;
  std::string label_;
  ManifestSource& source_;
  ManifestReader reader_;  // the reading thread's after the header
  std::string buffer_;
  std::size_t start_ = 0;
  bool at_end_ = false;    // the source has no more bytes
  bool end_read_ = false;  // the reader has read the end record
  bool closed_ = false;

  std::mutex mutex_;
  std::condition_variable ready_;  // a batch, or the ending, for a taker
  std::condition_variable room_;   // room in the queue, or stopping, for the reading thread
  std::deque<std::vector<ManifestRecord>> batches_;
  std::size_t queued_ = 0;  // records in batches_
  bool stopping_ = false;
  Ending ending_ = Ending::None;  // set with the last batch, error_ with it
  std::string error_;
  std::thread thread_;  // not joinable: the takers read the source themselves

  std::vector<ManifestRecord> taking_;  // the takers' batch
  std::size_t taken_ = 0;
  bool end_taken_ = false;
};

// Reads a manifest from source whole, checking every line, without keeping it: for a saved file,
// whose errors are then told before anything is listed. Ends the run on an error.
void check_manifest(Run& run, const std::string& label, ManifestSource& source);

class ManifestSide : public TreeSide {
 public:
  // A side of the stream's tree (its header already read, as the constructor does), whose
  // directories are listed under the run's rules, the thread that makes it being the one that
  // reports. Where the manifest's rules order names as the run's do, any thread may list a
  // folder (concurrent): each section read is kept until the reporting thread has passed it,
  // a few MiB of them at most, and a folder whose section lies beyond them, or past a failure
  // of the stream, is left for the reporting thread. Where they order otherwise, only the
  // reporting thread lists, and the sections passed over are kept, since the walk may ask for
  // them later.
  ManifestSide(Run& run, ManifestStream& stream);

  bool concurrent() const override { return !keep_passed_; }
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
    std::string path;
    std::vector<ManifestEntry> entries;
    std::vector<std::pair<std::string, std::string>> troubles;  // path, reason
  };
  enum class Found : std::uint8_t { Yes, Absent, Later };
  // The section of the directory below (a path below the root), read from the stream up to it;
  // Later (on a thread that does not report) when it is to be asked again by the reporting
  // thread. Under mutex_.
  Found take_section(const std::string& below, bool reporting, std::shared_ptr<const Section>& out);
  // Reads records into building_ until a section is whole (kept) or the stream ends; false
  // when the stream failed.
  bool read_section();
  void forget_before(std::uint64_t place);  // the sections the walk has passed

  Run& run_;
  ManifestStream& stream_;
  const bool keep_passed_;  // sections passed over are kept (the rules order otherwise)
  const std::thread::id reporter_;
  std::mutex mutex_;
  std::string top_;             // the path the walk opened the top by
  bool have_record_ = false;    // record_ holds the stream's next record, not yet taken
  ManifestRecord record_;       //
  bool building_open_ = false;  // building_ holds a section still to be completed
  Section building_;
  bool ended_ = false;  // the end record has been read
  std::uint64_t next_place_ = 0;
  std::map<std::uint64_t, std::shared_ptr<const Section>> kept_;  // by their place in the stream
  std::unordered_map<std::string, std::uint64_t> places_;
  std::size_t kept_entries_ = 0;
};

}  // namespace tavorin
