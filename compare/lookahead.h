// The walk's look-ahead: worker threads read directory pairs and compare file contents ahead of
// the thread that reports, taking work in the walk's own depth-first order, within bounds of
// memory and directory handles. The reporting thread takes every result in the walk's order and
// does itself whatever no worker has taken; with one thread it does all of it, in that order.
// A worker's result counts only when nothing failed: whatever failed, the reporting thread does
// again itself, and it alone tells of trouble, so that messages come in the walk's order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compare/content.h"
#include "compare/entries.h"
#include "compare/timestamp.h"
#include "kernel/run.h"

namespace tavorin {

struct Pair;

// A place in the list of work to take, in the walk's order (see Lookahead): a pair's reading,
// then its content comparisons, in its item; its children to make, in its children_item.
struct WorkItem {
  WorkItem* prev = nullptr;
  WorkItem* next = nullptr;
  Pair* pair = nullptr;
  bool linked() const { return next != nullptr; }
};

// One side of a directory pair.
struct PairSide {
  enum State : std::uint8_t { Unclaimed, Reading, Read };
  std::shared_ptr<Directory> dir;  // null when it could not be opened or has been given back
  EntryList list;
  // What the reporting thread met opening and reading it, to be told when the walk comes to it:
  // why it could not be opened, what of it could not be read, and the message of an allocation
  // that failed (which ends the run).
  HostError open_error;
  std::vector<ReadTrouble> troubles;
  const char* failure = nullptr;
  // Not None: a worker met a failure of this kind opening or reading it (its list is empty), or
  // the reporting thread ran out of resources: the reporting thread does it again.
  Failure again = Failure::None;
  bool opened = false;  // the directory has been opened (dir is what that gave)
  bool lost = false;    // given back, it could not be opened again (and that has been told)
  State state = Unclaimed;
};

// One directory pair of the walk, from its reading until the walk leaves its subtree. The
// lists, subs and pairs may be used by the reporting thread once wait_read has returned, and
// do not change afterwards; the rest belongs to Lookahead.
struct Pair {
  Pair* parent = nullptr;
  std::size_t index = 0;  // among the parent's common sub-directories
  std::size_t depth = 0;  // levels below the top pair
  PairSide side[2];
  const DirEntry** subs = nullptr;  // dir1's and dir2's record of each common sub-directory
  std::size_t pairs = 0;            // how many subs holds

  // The reporting thread's place in the walk.
  std::size_t next = 0;              // the next common sub-directory to enter
  std::size_t base1 = 0, base2 = 0;  // length of each path with the separator for a name

  // Look-ahead state, under Lookahead's mutex.
  enum Stage : std::uint8_t { Reading, Finishing, Ready };
  Stage stage = Reading;
  bool entered = false;           // the reporting thread has entered it
  bool holds = false;             // counted among the pairs that keep directories open
  bool ahead = false;             // counted among the pairs read ahead of the reporting thread
  bool awaits_open = false;       // counted in the parent's children_to_open
  bool compares_done = false;     // every content comparison has been taken
  bool children_blocked = false;  // the next child is for the reporting thread to judge
  bool redo = false;         // something failed or must be told: no work of it goes to workers,
                             // and the reporting thread finishes its reading (wait_read)
  bool collected = false;    // subs holds the common sub-directories
  bool subs_failed = false;  // the reporting thread had no memory for subs
  int comparing = 0;         // comparisons taken and not yet finished
  int children_to_open = 0;  // children made whose sides are not all taken
  std::size_t compare1 = 0, compare2 = 0;  // merge position of the next comparison to take
  std::size_t made = 0;                    // children made so far (in order)
  std::unique_ptr<Pair> made_first;        // the children made and not yet entered, in order,
  Pair* made_last = nullptr;               // each holding the next in made_next
  std::unique_ptr<Pair> made_next;
  // The reading, then in its place the content comparisons; and the children to make.
  WorkItem item, children_item;

  // The sub-directory's name and each side's identity, from the parent's records (the top
  // pair's are the walk's own).
  std::string_view name() const { return parent->subs[2 * index]->name_view(); }
  const FileId& id(int s) const { return parent->subs[2 * index + s]->id; }
};

// Runs the work of one walk: reading pairs and comparing contents on worker threads ahead of
// the reporting thread, which calls every member. Work is taken from a list kept in the walk's
// depth-first order: the reading of a pair stands where the pair comes in the walk; once read
// it is replaced by its content comparisons and then its common sub-directories, each of which
// is made into a pair (and a reading in the list) when a worker is free for it. Workers take
// the first work the bounds allow; large files are compared one pair at a time.
class Lookahead {
 public:
  // threads counts the reporting thread: 1 starts no worker.
  Lookahead(Run& run, unsigned threads);
  ~Lookahead();
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // Enters the top pair dir1, dir2, opened by path; patterns filter its reading. With recursive
  // set, its identities become the first of the walk's ancestors.
  Pair& start(const std::string& dir1, const std::string& dir2, const PatternList* patterns);
  // The deepest pair entered and not left, or null when the walk is over.
  Pair* deepest() { return stack_.empty() ? nullptr : stack_.back().get(); }
  // True when a sub-directory with these identities is one of the pairs being compared.
  bool is_ancestor(const FileId& id1, const FileId& id2);
  // Passes over parent's common sub-directory number index (its next), which is not entered.
  void skip(Pair& parent, std::size_t index);
  // Enters parent's common sub-directory number index (its next), whose paths dir1 and dir2
  // are, opened as the walk opens it (from the parent's directories while they are kept open).
  Pair& enter(Pair& parent, std::size_t index, const std::string& dir1, const std::string& dir2);
  // Waits until the lists of pair (whose paths dir1 and dir2 are) are read, reading here what no
  // worker has taken and what failed on a worker, then tells what could not be read, side by
  // side. A memory failure ends the run with its site's message; resources that stay short
  // once the walk has given back what it can end it with the reason.
  void wait_read(Pair& pair, const std::string& dir1, const std::string& dir2);
  // Whether the contents of e1 and e2 (the equal names at merge position i, j of pair's lists,
  // both regular files of one size) differ: a worker's finding, or compared here, where a file
  // that cannot be read is told of (and differs).
  bool contents_differ(Pair& pair, std::size_t i, std::size_t j, DirEntry& e1,
                       const std::string& dir1, const std::string& dir2);
  // Tells that the reporting thread has classified every name of pair.
  void merged(Pair& pair);
  // Leaves the deepest pair: releases what it holds.
  void leave();

 private:
  struct Task;
  class Ancestors {
   public:
    bool contains(const FileId& id) const { return id.known && set_.count(key(id)) > 0; }
    void push(const FileId& id);
    void pop();

   private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    struct Hash {
      std::size_t operator()(const Key& k) const {
        return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
      }
    };
    static Key key(const FileId& id) { return {id.device, id.inode}; }
    std::vector<FileId> stack_;
    std::unordered_set<Key, Hash> set_;
  };

  // The mutex, taken.
  std::unique_lock<std::mutex> locked();
  void relock(std::unique_lock<std::mutex>& lock);
  // Work list, in the walk's order.
  void link_before(WorkItem& item, WorkItem& place);
  void unlink(WorkItem& item);
  // A worker's next task; false when the bounds and the list leave nothing to take.
  bool take(Task& task);
  bool take_side(Pair& pair, Task& task);
  bool could_take_side(const Pair& pair, int s) const;
  bool more_to_take(const WorkItem* item, const Pair& taken) const;
  // At most most comparisons of pair (and a large file only when large_too).
  bool take_compares(Pair& pair, Task& task, std::size_t most, bool large_too);
  Pair* make_child(Pair& parent);
  std::unique_ptr<Pair> new_child(Pair& parent);
  void release_tree(Pair& pair);
  bool rejected(const Pair& parent, const FileId& id1, const FileId& id2) const;
  void work(ContentBuffers& buffers);
  void run_task(Task& task, TimeStampCache& times, ContentBuffers& buffers);
  void finish_task(Task& task, std::unique_lock<std::mutex>& lock);
  // Reading.
  const char* read_side(Pair& pair, int s, const Directory* dir, TimeStampCache& times,
                        std::vector<ReadTrouble>& troubles);
  Failure read_ahead(Pair& pair, int s, std::shared_ptr<Directory>& dir, bool open,
                     TimeStampCache& times);
  void read_here(Pair& pair, int s, const std::shared_ptr<Directory>& dir);
  void side_read(Pair& pair, int s, std::unique_lock<std::mutex>& lock);
  bool collect_subs(Pair& pair);
  void became_ready(Pair& pair);
  void finish_reading(Pair& pair, const std::string& dir1, const std::string& dir2);
  void redo_side(Pair& pair, int s, const std::string& path);
  std::shared_ptr<Directory> open_here(Pair& pair, int s, const std::string& path,
                                       HostError& error);
  bool reopen(Pair& pair, int s, const std::string& path);
  bool compare_here(Pair& pair, const DirEntry& e1, const DirEntry& e2, const std::string& dir1,
                    const std::string& dir2);
  void tell(const std::string& path, const PairSide& side);
  std::string path_of(const std::string& dir, std::string_view name) const;
  [[noreturn]] void out_of_resources(const std::string& what, const HostError& error);
  // Handles and bounds.
  void release_if_idle(Pair& pair);
  void drop_handles(Pair& pair);
  void make_room_for_handles(const Pair* keep = nullptr);
  void claimed_side(Pair& pair);
  void hold(Pair& pair);
  // Resources ran out: the workers take no more work, and every pair but keep gives back its
  // directories, to be opened again when needed.
  void relieve(const Pair* keep);
  void give_back(Pair& pair, const Pair* keep);
  // Wakes a worker for new work; for work the bounds held back, once they allow it.
  void wake_workers();
  void wake_if_held_back();
  // Wakes the reporting thread when it waits for something of pair (null: for anything).
  void wake_main(const Pair* about);
  template <typename Pred>
  void wait_main(std::unique_lock<std::mutex>& lock, const Pair* about, Pred ready);

  // The thread rule: what a worker runs calls walk_ alone, and counts its work in progress_
  // (atomics); run_ (its host, its messages) is the reporting thread's.
  Run& run_;
  WalkHost& walk_;
  WalkProgress& progress_;
  const Rules& rules_;
  const std::thread::id reporter_ = std::this_thread::get_id();  // the reporting thread
  const bool recursive_, content_;
  const PatternList* patterns_ = nullptr;  // the top pair's filter
  const EntryFilter* filter_ = nullptr;    // every pair's filter; null: none
  const bool links_;                       // links are read as links
  FileId top_id_[2];
  std::mutex mutex_;
  std::condition_variable work_cv_, main_cv_;
  std::atomic<std::uint64_t> published_{0};  // counts what workers publish, for a spinning wait
  WorkItem list_;                            // the head of the circular work list
  bool stopping_ = false;
  bool starved_ = false;  // resources ran out: workers take nothing but pairs to release
  int busy_ = 0;          // tasks workers have taken and not finished
  bool main_waiting_ = false;
  const Pair* main_waits_for_ = nullptr;
  bool held_back_ = false;         // a worker found work the bounds keep it from
  const Pair* merging_ = nullptr;  // the pair the reporting thread is classifying
  int idle_ = 0;
  bool large_busy_ = false;        // a large file pair is being compared
  std::size_t pairs_ahead_ = 0;    // pairs read ahead of the reporting thread
  std::size_t entries_ahead_ = 0;  // their entries
  std::size_t holding_ = 0;        // pairs that keep their directories open
  std::size_t oldest_open_ = 0;    // no pair of stack_ below this index holds directories
  std::vector<std::unique_ptr<Pair>> stack_;  // the pairs entered and not left, the top first
  std::vector<std::unique_ptr<Pair>> left_;   // pairs left, for a worker to release
  Ancestors ancestors1_, ancestors2_;
  TimeStampCache times_;  // the reporting thread's
  std::unique_ptr<ContentBuffers> buffers_;
  std::vector<std::thread> workers_;
};

}  // namespace tavorin
