// The walk's state and its threads: the directory pairs ("nodes") of a walk in its depth-first
// order, each read by the reporting thread or, ahead of it, by a worker that took it from the
// pool of pairs nearest to it, within one budget of memory and open folders; the content
// comparisons of a pair as a job that any thread shares. The reporting thread takes every result
// in the walk's order and does itself whatever nobody has taken; with one thread it does all of
// it, in that order. A worker's result counts only when nothing failed: whatever failed, the
// reporting thread does again itself, and it alone tells of trouble. compare/README.md holds
// the design: who owns which field, the lock and wake-up rules, the bounds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "compare/content.h"
#include "compare/crew.h"
#include "compare/entries.h"
#include "compare/side.h"
#include "compare/timestamp.h"
#include "host/spin.h"
#include "kernel/run.h"

namespace tavorin {

struct Compares;

// One side of a node.
struct NodeSide {
  std::shared_ptr<Folder> folder;  // null when it could not be opened or has been given back
  std::shared_ptr<Folder> from;    // its parent's folder, kept to open it from until it is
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
  bool opened = false;  // the folder has been opened (folder is what that gave)
  bool read = false;    // list holds its entries (or the side failed: again, failure)
  bool lost = false;    // given back, it could not be opened again (and that has been told)
};

// One directory pair of the walk, from its making until the walk leaves its subtree.
struct Node {
  // How far its reading has come. Written under the walk's mutex, read without it.
  enum State : std::uint32_t {
    Unread,        // made, nobody reads it yet
    ReadingHere,   // the reporting thread reads it (when it waits for it)
    ReadingAhead,  // a worker reads it
    Read,          // read: lists, subs and compares are there
    Redo,          // a worker met a failure: the reporting thread finishes its reading
  };

  Node* parent = nullptr;
  std::size_t index = 0;  // among the parent's common sub-directories
  std::size_t depth = 0;  // levels below the top pair
  NodeSide side[2];
  // For each common sub-directory, its place in list 1 and in list 2; pairs of them.
  std::uint32_t* subs = nullptr;
  std::size_t pairs = 0;
  std::unique_ptr<Compares> compares;  // its content comparisons, while not merged

  // The reporting thread's alone: its place in the walk.
  std::size_t next = 0;              // the next common sub-directory to enter
  std::size_t base1 = 0, base2 = 0;  // length of each path with the separator for a name

  std::atomic<std::uint32_t> state{Unread};
  // The worker that read it (1, 2, ...; 0: the reporting thread), which frees it once left.
  unsigned maker = 0;

  // Under the walk's mutex.
  bool entered = false;              // the reporting thread has entered it
  bool ahead = false;                // counted among the pairs read ahead of the reporting thread
  bool holds = false;                // counted among the pairs that keep folders open
  bool merged = false;               // the reporting thread has classified every name (kept
                                     // where contents are compared: nothing else asks)
  bool children_blocked = false;     // the next child is for the reporting thread to judge
  std::size_t made = 0;              // children made so far, in order
  int reading_children = 0;          // children a worker took and has not finished reading
  std::unique_ptr<Node> made_first;  // the children made and not yet entered, in order, each
  Node* made_last = nullptr;         // holding the next in made_next
  std::unique_ptr<Node> made_next;
  // In the pool while children remain to make, or while children made by workers are still
  // being read (their own places come just before this one).
  Node* pool_prev = nullptr;
  Node* pool_next = nullptr;
  bool pooled = false;

  // The name of sub-directory k on side s as the directory holds it, and its identity.
  std::string_view child_name(std::size_t k, int s) const;
  FileId child_id(std::size_t k, int s) const;
  // This node's name on side s, as its parent holds it.
  std::string_view name(int s) const { return parent->child_name(index, s); }
};

// A count for each of a set of identities (a directory mounted in two places may be counted
// twice). An open table, no block per identity: the walk's workers add, the reporting thread
// removes, and a block one thread makes and another frees costs a wait on the allocator's lock.
class IdCounts {
 public:
  // True when id is known and counted.
  bool contains(const FileId& id) const { return id.known && find(id) != kNone; }
  // Counts id once more (an unknown id is not counted); may throw std::bad_alloc as it grows.
  void add(const FileId& id);
  // Counts id once less: gone at 0 (one never added is left alone).
  void remove(const FileId& id);

 private:
  struct Slot {
    std::uint64_t device = 0, inode = 0;
    std::uint32_t count = 0;  // 0: empty
  };
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Mixed, so that the inodes of one directory, often consecutive, scatter over the table.
  std::size_t home(std::uint64_t device, std::uint64_t inode) const {
    std::uint64_t h = (device * 0x9E3779B97F4A7C15ull ^ inode) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 31)) & (slots_.size() - 1);
  }
  std::size_t find(const FileId& id) const;
  void grow();
  std::vector<Slot> slots_;  // a power of two of them, at most half of them used
  std::size_t used_ = 0;
};

// Runs one walk: the nodes, the pool workers take them from, the budget, the crew.
class Walk : public WorkSource {
 public:
  // side1 and side2 are dir1's and dir2's sides; threads counts the reporting thread.
  Walk(Run& run, TreeSide& side1, TreeSide& side2, unsigned threads);
  ~Walk() override;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Enters the top pair dir1, dir2, opened by path; patterns filter its reading. With recursive
  // set, its identities become the first of the walk's ancestors.
  Node& start(const std::string& dir1, const std::string& dir2, const PatternList* patterns);
  // The deepest pair entered and not left, or null when the walk is over.
  Node* deepest() { return stack_.empty() ? nullptr : stack_.back().get(); }
  // True when a sub-directory with these identities is one of the pairs being compared.
  bool is_ancestor(const FileId& id1, const FileId& id2) const;
  // Passes over parent's common sub-directory number index (its next), which is not entered.
  void skip(Node& parent, std::size_t index);
  // Enters parent's common sub-directory number index (its next), whose paths dir1 and dir2 are.
  Node& enter(Node& parent, std::size_t index);
  // Waits until the lists of node (whose paths dir1 and dir2 are) are read, reading here what no
  // worker has taken and what failed on a worker, then tells what could not be read, side by
  // side. A memory failure ends the run with its site's message; resources that stay short
  // once the walk has given back what it can end it with the reason.
  void wait_read(Node& node, const std::string& dir1, const std::string& dir2);
  // Whether the contents of the entries at places i and j of node's lists (equal names, both
  // regular files of one size) differ: the comparison's finding, run here when nobody has
  // taken it, or compared here again after it failed, where a file that cannot be read is told
  // of (and differs).
  bool contents_differ(Node& node, std::size_t i, std::size_t j, const std::string& dir1,
                       const std::string& dir2);
  // Tells that the reporting thread has classified every name of node.
  void merged(Node& node);
  // Leaves the deepest pair: releases what it holds.
  void leave();

  // WorkSource: a worker reads the node nearest the reporting thread that the budget allows.
  bool work() override;
  // WorkSource: each worker reads into buffers of its own for its life.
  void serve(const std::function<void()>& loop) override;

 private:
  // The identities of the nodes on the reporting thread's path, one side's: a stack, and a
  // count of each (an open table, so that entering and leaving allocate nothing).
  class Ancestors {
   public:
    bool contains(const FileId& id) const { return counts_.contains(id); }
    void push(const FileId& id);
    void pop();

   private:
    std::vector<FileId> stack_;
    IdCounts counts_;
  };

  // The bounds of what workers do ahead of the reporting thread, in one place. Under mutex_.
  struct Budget {
    std::size_t nodes_ahead = 0;    // nodes read (or being read) by workers, not yet entered
    std::size_t entries_ahead = 0;  // the entries of those that are read
    std::size_t holding = 0;        // nodes that keep folders open
    // A worker found no room: the workers sleep until has_room_again.
    bool stalled = false;
    // True when a worker may take one more node to read.
    bool allows_reading_ahead() const;
    // True when every bound has room for many nodes again: worth waking a sleeping worker
    // for, where a room for one would wake a worker at every node the reporting thread enters.
    bool has_room_again() const;
  };

  // --- the pool (mutex_ held) ---
  void pool_push_front(Node& node);
  void pool_insert_before(Node& node, Node& place);
  void pool_remove(Node& node);
  void unpool_if_done(Node& node);
  // The next node a worker may read, made from the first place of the pool that has one; null
  // when the budget or the pool leave none. more says whether another was there.
  // The node made is spare where there is one (made before the lock was taken).
  Node* take_child(bool& more, std::unique_ptr<Node>& spare);
  bool could_take(const Node& parent) const;
  std::unique_ptr<Node> new_child(Node& parent, std::unique_ptr<Node>* spare = nullptr);
  Node* make_child(Node& parent, std::unique_ptr<Node>& spare);
  bool rejected(const FileId& id1, const FileId& id2) const;
  void release_tree(Node& node);
  // Frees node, left, on the thread that made it where that worker still runs (mutex_ held);
  // false when the caller is to free it.
  bool give_to_maker(std::unique_ptr<Node>& node);
  // Frees every node of nodes, released as the walk leaves them (no lock held).
  void free_nodes(std::vector<std::unique_ptr<Node>>& nodes);

  // --- reading ---
  ReadChoices choices_for(const Node& node, std::string& below) const;
  // Reads side s of node from its folder: on a worker (ahead) a failure of any kind leaves the
  // side for the reporting thread (again); here, what cannot be read is kept to be told.
  void read_side(Node& node, int s, const Folder& folder, bool ahead, TimeStampCache& times);
  // Opens side s of node from its parent's folder (from), or by path when there is none; null
  // (error saying why) when it cannot be opened.
  std::shared_ptr<Folder> open_side(Node& node, int s, const std::shared_ptr<Folder>& from,
                                    const std::string* path, HostError& error);
  bool collect_subs(Node& node);
  void make_compares(Node& node);
  void publish_compares(Node& node);
  void read_here(Node& node, const std::string& dir1, const std::string& dir2);
  std::shared_ptr<Folder> read_ahead(Node& node, int s, const std::string& path);
  void finish_reading(Node& node, const std::string& dir1, const std::string& dir2);
  void redo_side(Node& node, int s, const std::string& path);
  bool reopen(Node& node, int s, const std::string& path);
  bool compare_here(Node& node, std::size_t i, std::size_t j, const std::string& dir1,
                    const std::string& dir2);
  void tell(const std::string& path, const NodeSide& side);
  std::string path_of(const std::string& dir, std::string_view name) const;
  [[noreturn]] void out_of_resources(const std::string& what, const HostError& error);
  // After a reading ahead: the node's state, its place in the pool, the parent's bookkeeping.
  void finish_ahead(Node& node, bool ok);
  // A worker reads both sides of node from its parent's folders (from): false when anything
  // failed, left then for the reporting thread.
  bool read_node(Node& node, std::shared_ptr<Folder> (&from)[2]);
  // After finish_ahead, with no lock held: the node's comparisons published, its state stored.
  void publish_read(Node& node, bool ok);
  // The reporting thread made or read node itself: its first child is its own, the others go
  // to the pool.
  void offer_children(Node& node);

  // The walk's mutex, held while it lives; the folders given back meanwhile (retire) are closed
  // once it is let go, so that no side is called under the lock.
  class Locked {
   public:
    explicit Locked(Walk& walk) : walk_(walk), lock_(walk.mutex_) {}
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    Walk& walk_;
    std::unique_lock<ShortLock> lock_;
  };
  // Takes folder (mutex_ held) to be closed once the lock is let go.
  void retire(std::shared_ptr<Folder>& folder);
  // Wakes a worker (mutex_ held) once the lock is let go: when there is something in the pool
  // and the budget allows reading it, or, after a stall, has room for many again.
  void wake_for_pool();

  // --- folders and bounds (mutex_ held) ---
  void update_hold(Node& node);
  void drop_folders(Node& node);
  void release_if_idle(Node& node);
  void make_room_for_folders(const Node* keep = nullptr);
  // Resources ran out: the workers take no more work, and every node but keep gives back its
  // folders, to be opened again when needed.
  void relieve(const Node* keep);
  void give_back(Node& node, const Node* keep);
  void wait_for(Node& node);

  // The thread rule: what a worker runs calls the sides alone (through walk_ services), and
  // counts its work in progress_ (atomics); run_ (its host, its messages) is the reporting
  // thread's.
  Run& run_;
  TreeSide* sides_[2];
  WalkProgress& progress_;
  const Rules& rules_;
  const bool recursive_, content_;
  const PatternList* patterns_ = nullptr;  // the top pair's filter
  const EntryFilter* filter_ = nullptr;    // every pair's filter; null: none
  const bool links_;                       // links are read as links
  const bool ahead_;                       // both sides may be read by workers
  const bool helps_ahead_;                 // and by the reporting thread ahead of the walk's order
  FileId top_id_[2];
  ShortLock mutex_;
  // Retired under mutex_, closed after it: the first few in place, so that the usual section
  // (a node's two folders) allocates nothing under the lock.
  static constexpr std::size_t kClosingInPlace = 8;
  std::shared_ptr<Folder> closing_first_[kClosingInPlace];
  std::size_t closing_count_ = 0;
  std::vector<std::shared_ptr<Folder>> closing_more_;
  bool wake_ = false;  // under mutex_: a worker is woken once the lock is let go
  Node* pool_head_ = nullptr;
  Node* pool_tail_ = nullptr;
  Budget budget_;
  std::atomic<bool> starved_{false};          // resources ran out: the walk runs here alone
  std::size_t oldest_open_ = 0;               // no node of stack_ below this index holds folders
  std::vector<std::unique_ptr<Node>> stack_;  // the nodes entered and not left, the top first
  Ancestors ancestors1_, ancestors2_;
  // The identities of each side's nodes that workers made and the reporting thread has not
  // entered yet.
  IdCounts made_ahead_[2];  // under mutex_
  // The nodes each worker read that the reporting thread has left, for that worker to free
  // when it next takes work: a block freed by another thread than the one that made it waits
  // on the allocator's lock of that thread's arena, and the reporting thread frees them all.
  // Under mutex_; by maker, 1 to threads - 1.
  struct Returns {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Node>> taken;  // the worker's own: what it took to free
    std::unique_ptr<Node> spare;               // the worker's own: the next node it makes
    bool live = false;                         // its worker runs
  };
  std::unique_ptr<Returns[]> returns_;
  unsigned return_slots_ = 0;
  std::atomic<unsigned> makers_{0};  // workers that have started
  TimeStampCache times_;             // the reporting thread's
  // The node the reporting thread sleeps on, if any: the worker that reads it wakes it.
  std::atomic<const Node*> awaited_{nullptr};
  std::mutex lane_;  // the one large pair read at a time from storage that seeks
  // The reporting thread's read buffers, its own while the walk lives.
  ReadBuffers buffers_;
  ReadBuffers::Use use_buffers_{buffers_};
  std::unique_ptr<Crew> crew_;
};

}  // namespace tavorin
