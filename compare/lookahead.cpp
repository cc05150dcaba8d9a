#include "compare/lookahead.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>

namespace tavorin {

namespace {

// Pairs that keep their directories open at most, in all: a pair beyond that gives its handles
// back and has its children opened by path instead (slower on very deep trees, but never out
// of descriptors). Workers open pairs only while fewer than half of them are taken, so that the
// reporting thread always finds room among its own.
constexpr std::size_t kMostOpenPairs = 256;
constexpr std::size_t kMostOpenAhead = kMostOpenPairs / 2;
// Pairs, and entries in them, that workers read ahead of the reporting thread at most (some 3 MiB
// of records): a worker takes no new pair past these, but finishes the one it reads.
constexpr std::size_t kMostPairsAhead = 256;
constexpr std::size_t kMostEntriesAhead = 32 * 1024;
// Files of this size or more are compared one pair at a time, in long sequential reads, so that
// a disk with one head does not seek between them; smaller ones go side by side.
constexpr std::int64_t kLargeFile = 1 << 20;
// Small comparisons one worker takes at once: at most this many pairs, about this many bytes.
constexpr std::size_t kBatchFiles = 16;
constexpr std::int64_t kBatchBytes = 1 << 20;
// Work items a worker looks at for one task, and merge steps it takes in one look for content
// comparisons, so that no look holds the mutex for long.
constexpr int kScanItems = 64;
constexpr std::size_t kMergeSteps = 4096;
// Tries at the mutex before a thread sleeps on it.
constexpr int kLockTries = 200;
// How long the reporting thread looks again for what it waits for before it sleeps.
constexpr std::chrono::microseconds kSpin{100};
// Pairs left by the walk that wait for a worker to release them before one is woken for them,
// and at most.
constexpr std::size_t kLeftToWake = 64;
constexpr std::size_t kMostLeft = 128;

std::uint8_t outcome(DirEntry& e) {
  return std::atomic_ref<std::uint8_t>(e.compared).load(std::memory_order_acquire);
}

void set_outcome(DirEntry& e, bool differ) {
  std::atomic_ref<std::uint8_t>(e.compared)
      .store(differ ? kContentsDiffer : kContentsSame, std::memory_order_release);
}

// True when the contents of two entries of one name must be read to compare them: two regular
// files of one size that are not one and the same file.
bool needs_reading(const DirEntry& e1, const DirEntry& e2) {
  if (e1.size != e2.size) return false;
  if (entry_is_directory(e1) || entry_is_directory(e2)) return false;
  if (e1.id.known && e2.id.known && e1.id == e2.id) return false;
  if (entry_is_link(e1) || entry_is_link(e2)) return false;
  return !entry_is_special(e1) && !entry_is_special(e2);
}

enum class Kind { Read, Compare, Children };

// What an item of the work list stands for.
Kind kind_of(const WorkItem& item) {
  if (&item == &item.pair->children_item) return Kind::Children;
  return item.pair->stage == Pair::Ready ? Kind::Compare : Kind::Read;
}

}  // namespace

struct Lookahead::Task {
  enum Kind : std::uint8_t { None, ReadSide, Compare, Release };
  Kind kind = None;
  bool more = false;  // more was there to take: another worker is woken
  Pair* pair = nullptr;
  std::vector<std::unique_ptr<Pair>> left;  // Release: pairs the walk has left
  int side = 0;
  bool open = false;                      // ReadSide: dir is the parent's, to open the side from
  bool large = false;                     // Compare: one large pair
  const char* failure = nullptr;          // ReadSide: the message of the allocation that failed
  std::shared_ptr<Directory> dir;         // ReadSide
  std::shared_ptr<Directory> dir1, dir2;  // Compare
  std::size_t count = 0;
  DirEntry* entries[kBatchFiles] = {};  // Compare: dir1's records of the pairs
};

void Lookahead::Ancestors::push(const FileId& id) {
  stack_.push_back(id);
  if (id.known) set_.insert(key(id));
}

void Lookahead::Ancestors::pop() {
  if (stack_.empty()) return;
  if (stack_.back().known) set_.erase(key(stack_.back()));
  stack_.pop_back();
}

Lookahead::Lookahead(Run& run, unsigned threads)
    : run_(run),
      walk_(run.walk),
      progress_(run.progress),
      rules_(run.rules),
      recursive_(run.options.recursive),
      content_(run.options.compare_content),
      filter_(run.options.filter.empty() ? nullptr : &run.options.filter),
      links_(run.options.no_dereference),
      buffers_(std::make_unique<ContentBuffers>()) {
  list_.next = list_.prev = &list_;
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

Lookahead::~Lookahead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // What a walk ended early (a fatal end on a host whose exit unwinds) still holds.
  while (!stack_.empty()) {
    release_tree(*stack_.back());
    stack_.pop_back();
  }
  for (std::unique_ptr<Pair>& pair : left_) release_tree(*pair);
}

void Lookahead::release_tree(Pair& pair) {
  for (Pair* child = pair.made_first.get(); child; child = child->made_next.get())
    release_tree(*child);
  if (pair.subs) walk_.release(pair.subs);
  pair.subs = nullptr;
  for (PairSide& side : pair.side) free_entry_list(walk_, side.list);
}

// --- the work list --------------------------------------------------------------------------

void Lookahead::link_before(WorkItem& item, WorkItem& place) {
  item.next = &place;
  item.prev = place.prev;
  place.prev->next = &item;
  place.prev = &item;
}

void Lookahead::unlink(WorkItem& item) {
  if (!item.linked()) return;
  item.prev->next = item.next;
  item.next->prev = item.prev;
  item.next = item.prev = nullptr;
}

std::unique_lock<std::mutex> Lookahead::locked() {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  relock(lock);
  return lock;
}

// The mutex is held for short spells, shorter than a sleep on it and the wake-up take: a
// thread tries it a while before it sleeps.
void Lookahead::relock(std::unique_lock<std::mutex>& lock) {
  for (int tries = 0; tries < kLockTries; ++tries)
    if (lock.try_lock()) return;
  lock.lock();
}

void Lookahead::wake_workers() {
  if (idle_ > 0) work_cv_.notify_one();
}

void Lookahead::wake_if_held_back() {
  if (!held_back_) return;
  held_back_ = false;
  wake_workers();
}

void Lookahead::wake_main(const Pair* about) {
  published_.fetch_add(1, std::memory_order_release);
  if (main_waiting_ && (!main_waits_for_ || main_waits_for_ == about)) main_cv_.notify_one();
}

template <typename Pred>
void Lookahead::wait_main(std::unique_lock<std::mutex>& lock, const Pair* about, Pred ready) {
  if (ready()) return;
  if (!workers_.empty()) {
    // What a worker has taken is often done within microseconds, sooner than a sleep and a
    // wake-up take: look again whenever a worker publishes, for a while, before sleeping.
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!ready() && std::chrono::steady_clock::now() < until) {
      const std::uint64_t seen = published_.load(std::memory_order_acquire);
      lock.unlock();
      for (unsigned looks = 1; published_.load(std::memory_order_acquire) == seen; ++looks)
        if (looks % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
      relock(lock);
    }
  }
  while (!ready()) {
    main_waiting_ = true;
    main_waits_for_ = about;
    main_cv_.wait(lock);
    main_waiting_ = false;
  }
}

// --- handles --------------------------------------------------------------------------------

void Lookahead::drop_handles(Pair& pair) {
  if (!pair.holds) return;
  pair.side[0].dir.reset();
  pair.side[1].dir.reset();
  pair.holds = false;
  --holding_;
  wake_if_held_back();
}

// A pair needs its directories for the comparisons and the children still to be taken.
void Lookahead::release_if_idle(Pair& pair) {
  if (!pair.holds || pair.stage != Pair::Ready || pair.troubled) return;
  if (!pair.compares_done || pair.comparing > 0) return;
  if (pair.made < pair.pairs || pair.children_to_open > 0) return;
  drop_handles(pair);
}

// Makes room for one more pair with open directories: the oldest pairs of the walk give theirs
// back while the most are kept.
void Lookahead::make_room_for_handles() {
  while (holding_ >= kMostOpenPairs && oldest_open_ < stack_.size()) {
    drop_handles(*stack_[oldest_open_]);
    ++oldest_open_;
  }
}

// Once both sides of a child are taken, its parent's directories no longer wait for it.
void Lookahead::claimed_side(Pair& pair) {
  if (!pair.awaits_open || pair.side[0].state == PairSide::Unclaimed ||
      pair.side[1].state == PairSide::Unclaimed)
    return;
  pair.awaits_open = false;
  --pair.parent->children_to_open;
  release_if_idle(*pair.parent);
}

// --- taking work ----------------------------------------------------------------------------

std::unique_ptr<Pair> Lookahead::new_child(Pair& parent) {
  auto child = std::make_unique<Pair>();
  child->parent = &parent;
  child->index = parent.made;
  child->depth = parent.depth + 1;
  child->item.pair = child->children_item.pair = child.get();
  ++parent.made;
  parent.children_blocked = false;
  return child;
}

// True when a child with these identities may lead back to a pair being compared above it: one
// of the pairs between it and the reporting thread's path, or one on that path. This is never
// less than the walk's own test when it comes to the child, so that no child a worker reads is
// one the walk passes over.
bool Lookahead::rejected(const Pair& parent, const FileId& id1, const FileId& id2) const {
  for (const Pair* p = &parent; p && !p->entered; p = p->parent)
    if ((id1.known && p->id(0) == id1) || (id2.known && p->id(1) == id2)) return true;
  return ancestors1_.contains(id1) || ancestors2_.contains(id2);
}

// Makes parent's next common sub-directory a pair to read, placed in the work list where the
// walk comes to it; null when the bounds or the loop test leave it to the reporting thread.
Pair* Lookahead::make_child(Pair& parent) {
  if (parent.stage != Pair::Ready || parent.made >= parent.pairs || parent.children_blocked)
    return nullptr;
  if (!parent.side[0].dir || !parent.side[1].dir) return nullptr;
  if (pairs_ahead_ >= kMostPairsAhead || entries_ahead_ >= kMostEntriesAhead ||
      holding_ >= kMostOpenAhead) {
    held_back_ = true;
    return nullptr;
  }
  if (rejected(parent, parent.subs[2 * parent.made]->id, parent.subs[2 * parent.made + 1]->id)) {
    parent.children_blocked = true;
    return nullptr;
  }
  std::unique_ptr<Pair> child = new_child(parent);
  Pair* made = child.get();
  made->awaits_open = true;
  ++parent.children_to_open;
  link_before(made->item, parent.children_item);
  if (parent.made == parent.pairs) unlink(parent.children_item);
  if (parent.made_last)
    parent.made_last->made_next = std::move(child);
  else
    parent.made_first = std::move(child);
  parent.made_last = made;
  return made;
}

bool Lookahead::take_side(Pair& pair, Task& task) {
  for (int s = 0; s < 2; ++s) {
    PairSide& side = pair.side[s];
    if (side.state != PairSide::Unclaimed) continue;
    if (side.opened) {
      task.dir = side.dir;
      task.open = false;
    } else {
      // Opened from the parent's directory; by path only on the reporting thread.
      if (!pair.parent || !pair.parent->side[s].dir) continue;
      if (!could_take_side(pair, s)) {
        held_back_ = true;
        continue;
      }
      task.dir = pair.parent->side[s].dir;
      task.open = true;
      if (!pair.holds) {
        pair.holds = true;
        ++holding_;
      }
    }
    if (!pair.entered && !pair.ahead) {
      pair.ahead = true;
      ++pairs_ahead_;
    }
    side.state = PairSide::Reading;
    task.kind = Task::ReadSide;
    task.pair = &pair;
    task.side = s;
    claimed_side(pair);
    return true;
  }
  return false;
}

bool Lookahead::take_compares(Pair& pair, Task& task, std::size_t most, bool large_too) {
  if (pair.compares_done || pair.stage != Pair::Ready) return false;
  const EntryList& list1 = pair.side[0].list;
  const EntryList& list2 = pair.side[1].list;
  std::size_t i = pair.compare1, j = pair.compare2, count = 0;
  std::int64_t bytes = 0;
  bool large = false;
  for (std::size_t steps = 0; i < list1.count && j < list2.count && steps < kMergeSteps; ++steps) {
    const int c = compare_entry_names(*list1.entries[i], *list2.entries[j]);
    if (c != 0) {
      c < 0 ? ++i : ++j;
      continue;
    }
    DirEntry& e1 = *list1.entries[i];
    if (!needs_reading(e1, *list2.entries[j])) {
      ++i, ++j;
      continue;
    }
    if (e1.size >= kLargeFile) {
      // A large pair goes alone, and only while no other is being compared.
      if (count == 0 && large_too && !large_busy_) {
        large = true;
        task.entries[count++] = &e1;
        ++i, ++j;
      } else if (count == 0 && large_too) {
        held_back_ = true;  // until the large file being compared is done
      }
      break;
    }
    task.entries[count++] = &e1;
    bytes += e1.size;
    ++i, ++j;
    if (count == most || bytes >= kBatchBytes) break;
  }
  pair.compare1 = i;
  pair.compare2 = j;
  if (i >= list1.count || j >= list2.count) {
    pair.compares_done = true;
    unlink(pair.item);
  }
  if (count == 0) {
    release_if_idle(pair);
    return false;
  }
  if (large) large_busy_ = true;
  ++pair.comparing;
  task.kind = Task::Compare;
  task.pair = &pair;
  task.large = large;
  task.count = count;
  task.dir1 = pair.side[0].dir;
  task.dir2 = pair.side[1].dir;
  return true;
}

bool Lookahead::take(Task& task) {
  // Pairs the walk has left are released first, so that what they hold is soon given back.
  if (!left_.empty()) {
    task.kind = Task::Release;
    task.left.swap(left_);
    return true;
  }
  // The comparisons of the pair the reporting thread is classifying are its own, unless there
  // is nothing else to take: so the reading and comparing of the pairs after it go on beside it.
  // Its large files are always its own: they are compared one after the other in any case, and
  // handing each over would only add a wait.
  for (const Pair* mine : {merging_, static_cast<const Pair*>(nullptr)}) {
    int looked = 0;
    for (WorkItem* item = list_.next; item != &list_ && looked < kScanItems; ++looked) {
      WorkItem* following = item->next;
      Pair& pair = *item->pair;
      bool taken = false;
      switch (kind_of(*item)) {
        case Kind::Read: taken = take_side(pair, task); break;
        case Kind::Compare:
          taken = &pair != mine && take_compares(pair, task, kBatchFiles, &pair != merging_);
          break;
        case Kind::Children:
          if (Pair* child = make_child(pair)) following = &child->item;
          break;
      }
      if (taken) {
        task.more = more_to_take(item->linked() ? item : following, pair);
        return true;
      }
      item = following;
    }
    if (!mine) break;
  }
  return false;
}

bool Lookahead::could_take_side(const Pair& pair, int s) const {
  const PairSide& side = pair.side[s];
  if (side.state != PairSide::Unclaimed) return false;
  if (side.opened) return true;
  if (!pair.parent || !pair.parent->side[s].dir) return false;
  if (!pair.entered &&
      ((!pair.ahead && pairs_ahead_ >= kMostPairsAhead) || entries_ahead_ >= kMostEntriesAhead))
    return false;
  return pair.holds || holding_ < kMostOpenAhead;
}

// True when there is more to take than what a worker has just taken from pair, from item on:
// the other side of that pair does not count, since the worker goes on with it itself (a small
// directory is read sooner than a sleeping worker wakes).
bool Lookahead::more_to_take(const WorkItem* item, const Pair& taken) const {
  for (int looked = 0; item != &list_ && looked < kScanItems; item = item->next, ++looked) {
    const Pair& pair = *item->pair;
    switch (kind_of(*item)) {
      case Kind::Read:
        if (&pair != &taken && (could_take_side(pair, 0) || could_take_side(pair, 1))) return true;
        break;
      case Kind::Compare:
        if (!pair.compares_done) return true;
        break;
      case Kind::Children:
        if (pair.stage == Pair::Ready && pair.made < pair.pairs && !pair.children_blocked &&
            pair.side[0].dir && pair.side[1].dir && pairs_ahead_ < kMostPairsAhead &&
            entries_ahead_ < kMostEntriesAhead && holding_ < kMostOpenAhead)
          return true;
        break;
    }
  }
  return false;
}

// --- the workers ----------------------------------------------------------------------------

void Lookahead::work() {
  TimeStampCache times;
  ContentBuffers buffers;
  std::unique_lock<std::mutex> lock = locked();
  while (!stopping_) {
    Task task;
    if (!take(task)) {
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
      continue;
    }
    if (task.more) wake_workers();
    lock.unlock();
    run_task(task, times, buffers);
    relock(lock);
    finish_task(task, lock);
  }
}

void Lookahead::run_task(Task& task, TimeStampCache& times, ContentBuffers& buffers) {
  if (task.kind == Task::Release) {
    for (std::unique_ptr<Pair>& left : task.left) release_tree(*left);
    task.left.clear();
    return;
  }
  Pair& pair = *task.pair;
  if (task.kind == Task::ReadSide) {
    std::shared_ptr<Directory> dir = std::move(task.dir);
    if (task.open) {
      try {
        std::shared_ptr<Directory> parent = std::move(dir);
        dir = walk_.open_directory(parent.get(), pair.name());
      } catch (...) {
        raise(pair, task.side);
      }
    }
    if (!pair.side[task.side].raised) task.failure = read_side(pair, task.side, dir, times);
    task.dir = std::move(dir);
    return;
  }
  for (std::size_t k = 0; k < task.count; ++k) {
    DirEntry& e1 = *task.entries[k];
    set_outcome(e1, compare_file_contents(walk_, buffers, task.dir1.get(), task.dir2.get(),
                                          e1.name_view(), e1.size, &progress_) != 0);
  }
  task.dir1.reset();
  task.dir2.reset();
}

void Lookahead::finish_task(Task& task, std::unique_lock<std::mutex>& lock) {
  if (task.kind == Task::Release) return;
  Pair& pair = *task.pair;
  if (task.kind == Task::ReadSide) {
    PairSide& side = pair.side[task.side];
    if (task.open) {
      side.dir = std::move(task.dir);
      side.opened = true;
    }
    task.dir.reset();
    side_read(pair, task.side, task.failure, lock);
    return;
  }
  --pair.comparing;
  if (task.large) {
    large_busy_ = false;
    wake_if_held_back();
    wake_main(nullptr);
  }
  release_if_idle(pair);
  wake_main(&pair);
}

// --- reading --------------------------------------------------------------------------------

// The path of pair below the operands: its ancestors' names and its own, joined by '/'.
static std::string below_operands(const Pair& pair) {
  std::vector<std::string_view> names;
  for (const Pair* p = &pair; p->parent; p = p->parent) names.push_back(p->name());
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path.append(*name);
  }
  return path;
}

// Reads side s of pair: null, or the message of the allocation that failed.
const char* Lookahead::read_side(Pair& pair, int s, const std::shared_ptr<Directory>& dir,
                                 TimeStampCache& times) {
  try {
    ReadChoices choices;
    choices.patterns = pair.parent ? nullptr : patterns_;
    choices.filter = filter_;
    choices.links = links_;
    std::string below;
    if (filter_ && pair.depth < filter_->path_components()) {
      below = below_operands(pair);
      choices.below = &below;
    }
    const char* failure =
        read_directory(walk_, rules_, times, dir.get(), choices, pair.side[s].list);
    progress_.entries_read(pair.side[s].list.count);
    return failure;
  } catch (...) {
    raise(pair, s);
    return nullptr;
  }
}

// Keeps the message of a failed allocation when it comes first in the walk's order (rank 0 and
// 1: reading that side; 2: the sub-directory list).
void Lookahead::fail(Pair& pair, int rank, const char* failure) {
  pair.troubled = true;
  Trouble& trouble = trouble_[&pair];
  if (rank >= trouble.rank) return;
  trouble.failure = failure;
  trouble.rank = rank;
}

// Keeps what reading side s raised: the first side's when both raise, as the walk would meet
// it first.
void Lookahead::raise(Pair& pair, int s) {
  std::unique_lock<std::mutex> lock = locked();
  pair.side[s].raised = true;
  pair.troubled = true;
  Trouble& trouble = trouble_[&pair];
  if (!trouble.exception || s == 0) trouble.exception = std::current_exception();
}

// Publishes one side as read; the thread that publishes the second collects the common
// sub-directories (without the mutex) and makes the pair ready.
void Lookahead::side_read(Pair& pair, int s, const char* failure,
                          std::unique_lock<std::mutex>& lock) {
  PairSide& side = pair.side[s];
  side.state = PairSide::Read;
  if (failure) {
    side.failed = true;
    fail(pair, s, failure);
  }
  if (pair.ahead) entries_ahead_ += side.list.count;
  if (pair.side[1 - s].state != PairSide::Read) return;
  if (pair.holds && !pair.side[0].dir && !pair.side[1].dir) {
    pair.holds = false;
    --holding_;
  }
  if (!pair.troubled) {
    pair.stage = Pair::Finishing;
    lock.unlock();
    const bool collected = collect_subs(pair);
    relock(lock);
    if (!collected) fail(pair, 2, "meMory exhausted.");
  }
  became_ready(pair);
}

// The common sub-directories of a read pair, in name order, when the walk is recursive; false
// when there is no memory for their list. At most min(count1, count2) pairs are common, so
// count1 + count2 slots always suffice.
bool Lookahead::collect_subs(Pair& pair) {
  const EntryList& list1 = pair.side[0].list;
  const EntryList& list2 = pair.side[1].list;
  const std::size_t slots = list1.count + list2.count;
  if (!recursive_ || slots == 0) return true;
  pair.subs = static_cast<const DirEntry**>(walk_.allocate(slots * sizeof(DirEntry*)));
  if (!pair.subs) return false;
  for (std::size_t i = 0, j = 0; i < list1.count && j < list2.count;) {
    const int c = compare_entry_names(*list1.entries[i], *list2.entries[j]);
    if (c != 0) {
      c < 0 ? ++i : ++j;
      continue;
    }
    if (entry_is_directory(*list1.entries[i]) && entry_is_directory(*list2.entries[j])) {
      pair.subs[2 * pair.pairs] = list1.entries[i];
      pair.subs[2 * pair.pairs + 1] = list2.entries[j];
      ++pair.pairs;
    }
    ++i, ++j;
  }
  return true;
}

// The pair's reading is done: its comparisons and children take its place in the work list.
// A worker that made it ready goes on to take that work itself (and wakes another when there
// is more); the reporting thread wakes one when there is more than its own next step.
void Lookahead::became_ready(Pair& pair) {
  pair.stage = Pair::Ready;
  bool work = false;
  const bool failed = pair.troubled;
  // The item stays where it is and now stands for the comparisons, the children after it.
  if (!failed && pair.pairs > 0) {
    WorkItem& after = *pair.item.next;
    link_before(pair.children_item, after);
    // The reporting thread goes on with the first child itself.
    work = pair.pairs > 1 && pairs_ahead_ < kMostPairsAhead && entries_ahead_ < kMostEntriesAhead;
  }
  if (!failed && content_ && pair.side[0].list.count > 0 && pair.side[1].list.count > 0) {
    work = true;
  } else {
    pair.compares_done = true;
    unlink(pair.item);
  }
  release_if_idle(pair);
  wake_main(&pair);
  if (work && std::this_thread::get_id() == reporter_) wake_workers();
}

// --- the reporting thread -------------------------------------------------------------------

Pair& Lookahead::start(const std::string& dir1, const std::string& dir2,
                       const PatternList* patterns) {
  auto top = std::make_unique<Pair>();
  patterns_ = patterns;
  top->item.pair = top->children_item.pair = top.get();
  if (recursive_) {
    FileStatus status;
    if (run_.host.file_status(dir1, status)) top_id_[0] = status.id;
    if (run_.host.file_status(dir2, status)) top_id_[1] = status.id;
  }
  std::shared_ptr<Directory> d1 = walk_.open_directory(nullptr, dir1);
  std::shared_ptr<Directory> d2 = walk_.open_directory(nullptr, dir2);
  std::unique_lock<std::mutex> lock = locked();
  if (recursive_) {
    ancestors1_.push(top_id_[0]);
    ancestors2_.push(top_id_[1]);
  }
  top->side[0].dir = std::move(d1);
  top->side[1].dir = std::move(d2);
  top->side[0].opened = top->side[1].opened = true;
  if (top->side[0].dir || top->side[1].dir) {
    make_room_for_handles();
    ++holding_;
    top->holds = true;
  }
  top->entered = true;
  link_before(top->item, list_);
  stack_.push_back(std::move(top));
  wake_workers();
  return *stack_.back();
}

bool Lookahead::is_ancestor(const FileId& id1, const FileId& id2) {
  // Only this thread changes the sets, so its own reads need no lock.
  return ancestors1_.contains(id1) || ancestors2_.contains(id2);
}

void Lookahead::skip(Pair& parent, std::size_t index) {
  std::unique_lock<std::mutex> lock = locked();
  // A worker never makes a child that the walk's loop test passes over (see rejected).
  assert(parent.made == index);
  (void)index;
  parent.made = index + 1;
  parent.children_blocked = false;
  if (parent.made == parent.pairs) unlink(parent.children_item);
  release_if_idle(parent);
  if (parent.children_item.linked()) wake_workers();
}

Pair& Lookahead::enter(Pair& parent, std::size_t index, const std::string& dir1,
                       const std::string& dir2) {
  std::unique_lock<std::mutex> lock = locked();
  std::unique_ptr<Pair> pair;
  if (parent.made > index) {
    pair = std::move(parent.made_first);
    parent.made_first = std::move(pair->made_next);
    if (!parent.made_first) parent.made_last = nullptr;
  } else {
    pair = new_child(parent);
    // The children after it are for workers again (one may have been left to this thread).
    if (parent.made == parent.pairs)
      unlink(parent.children_item);
    else
      wake_workers();
  }
  assert(pair->index == index);
  ancestors1_.push(pair->id(0));
  ancestors2_.push(pair->id(1));
  pair->entered = true;
  if (pair->ahead) {
    // Its sides read so far were counted ahead (a side read from now on is not).
    --pairs_ahead_;
    for (const PairSide& side : pair->side)
      if (side.state == PairSide::Read) entries_ahead_ -= side.list.count;
    pair->ahead = false;
    // Workers held back by these bounds go on once a quarter is free again, not for every pair.
    if (pairs_ahead_ <= kMostPairsAhead * 3 / 4 && entries_ahead_ <= kMostEntriesAhead * 3 / 4)
      wake_if_held_back();
  }

  // The sides no worker has taken are opened here, as the walk opens them: from the parent's
  // directory while it keeps it, else by the whole path.
  bool open[2];
  std::shared_ptr<Directory> from[2];
  for (int s = 0; s < 2; ++s) {
    PairSide& side = pair->side[s];
    open[s] = side.state == PairSide::Unclaimed && !side.opened;
    if (!open[s]) continue;
    side.state = PairSide::Reading;
    from[s] = parent.side[s].dir;
  }
  if (pair->awaits_open) {
    pair->awaits_open = false;
    --parent.children_to_open;
  }
  // A pair whose last sub-directory is being entered needs its directories no more.
  release_if_idle(parent);
  if (open[0] || open[1]) {
    lock.unlock();
    std::shared_ptr<Directory> opened[2];
    for (int s = 0; s < 2; ++s) {
      if (!open[s]) continue;
      const std::string& path = s == 0 ? dir1 : dir2;
      opened[s] = from[s] ? walk_.open_directory(from[s].get(), pair->name())
                          : walk_.open_directory(nullptr, path);
      from[s].reset();
    }
    relock(lock);
    for (int s = 0; s < 2; ++s) {
      if (!open[s]) continue;
      pair->side[s].dir = std::move(opened[s]);
      pair->side[s].opened = true;
      pair->side[s].state = PairSide::Unclaimed;
    }
    if (!pair->holds && (pair->side[0].dir || pair->side[1].dir)) {
      make_room_for_handles();
      ++holding_;
      pair->holds = true;
    }
    // A worker that is awake may read the second side; none is woken for it, since a small
    // directory is read here sooner than a sleeping worker wakes.
    if (!pair->item.linked()) link_before(pair->item, *list_.next);
  }
  stack_.push_back(std::move(pair));
  return *stack_.back();
}

void Lookahead::wait_read(Pair& pair) {
  std::unique_lock<std::mutex> lock = locked();
  // One side at a time, the first first, as the walk reads them; a worker may take the other
  // meanwhile.
  while (pair.stage != Pair::Ready) {
    const int s = pair.side[0].state == PairSide::Unclaimed   ? 0
                  : pair.side[1].state == PairSide::Unclaimed ? 1
                                                              : -1;
    if (s < 0) {
      wait_main(lock, &pair, [&] { return pair.stage == Pair::Ready; });
      break;
    }
    PairSide& side = pair.side[s];
    assert(side.opened);  // opened by start or enter
    side.state = PairSide::Reading;
    std::shared_ptr<Directory> dir = side.dir;
    // The second side is not read once the first has failed: the run ends there.
    const bool needless = s == 1 && pair.side[0].state == PairSide::Read &&
                          (pair.side[0].failed || pair.side[0].raised);
    lock.unlock();
    const char* failure = needless ? nullptr : read_side(pair, s, dir, times_);
    dir.reset();
    relock(lock);
    side_read(pair, s, failure, lock);
  }
  merging_ = &pair;
  if (!pair.troubled) return;
  const Trouble trouble = trouble_[&pair];
  lock.unlock();
  // As the walk meets them: what the first side raised or where memory ran out reading it,
  // then the second's, then the sub-directory list's.
  for (const PairSide& side : pair.side) {
    if (side.raised) std::rethrow_exception(trouble.exception);
    if (side.failed) fatal(run_, trouble.failure);
  }
  fatal(run_, trouble.failure);
}

bool Lookahead::contents_differ(Pair& pair, std::size_t i, std::size_t j, DirEntry& e1) {
  if (const std::uint8_t found = outcome(e1)) return found == kContentsDiffer;
  std::unique_lock<std::mutex> lock = locked();
  if (pair.compare1 > i) {
    // A worker has taken it. Meanwhile this thread makes the small comparisons of the pair that
    // nobody has taken yet, one at a time, rather than wait.
    for (Task help; outcome(e1) == kNotCompared && take_compares(pair, help, 1, false);
         help = Task{}) {
      lock.unlock();
      run_task(help, times_, *buffers_);
      relock(lock);
      finish_task(help, lock);
    }
    wait_main(lock, &pair, [&] { return outcome(e1) != kNotCompared; });
    return outcome(e1) == kContentsDiffer;
  }
  // Taken here: counted at once, so that the pair keeps its directories while this thread
  // waits for its turn at a large file.
  pair.compare1 = i + 1;
  pair.compare2 = j + 1;
  ++pair.comparing;
  std::shared_ptr<Directory> d1 = pair.side[0].dir, d2 = pair.side[1].dir;
  const bool large = e1.size >= kLargeFile;
  if (large) {
    wait_main(lock, nullptr, [&] { return !large_busy_; });
    large_busy_ = true;
  }
  lock.unlock();
  const bool differ = compare_file_contents(walk_, *buffers_, d1.get(), d2.get(), e1.name_view(),
                                            e1.size, &progress_) != 0;
  d1.reset();
  d2.reset();
  relock(lock);
  --pair.comparing;
  if (large) {
    large_busy_ = false;
    wake_if_held_back();
  }
  return differ;
}

void Lookahead::merged(Pair& pair) {
  std::unique_lock<std::mutex> lock = locked();
  pair.compares_done = true;
  unlink(pair.item);
  merging_ = nullptr;
  wait_main(lock, &pair, [&] { return pair.comparing == 0; });
  release_if_idle(pair);
}

void Lookahead::leave() {
  std::unique_ptr<Pair> pair = std::move(stack_.back());
  {
    std::unique_lock<std::mutex> lock = locked();
    stack_.pop_back();
    assert(!pair->item.linked() && !pair->children_item.linked() && !pair->made_first);
    drop_handles(*pair);
    oldest_open_ = std::min(oldest_open_, stack_.size());
    ancestors1_.pop();
    ancestors2_.pop();
    // Its records are released by a worker where there are workers, off this thread's path,
    // unless so many wait for that already that the bound of memory asks for it to be done here.
    if (!workers_.empty() && left_.size() < kMostLeft) {
      left_.push_back(std::move(pair));
      // Workers come for them between other work; a long queue wakes one.
      if (left_.size() == kLeftToWake) wake_workers();
      return;
    }
  }
  release_tree(*pair);
}

}  // namespace tavorin
