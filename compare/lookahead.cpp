#include "compare/lookahead.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>

#include "kernel/names.h"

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

void set_outcome(DirEntry& e, std::uint8_t found) {
  std::atomic_ref<std::uint8_t>(e.compared).store(found, std::memory_order_release);
}

// What a reading's troubles ask of the reporting thread: None, or to read it again, once the
// walk has given back what it can where the failure is one of resources.
Failure again_for(const std::vector<ReadTrouble>& troubles) {
  Failure again = Failure::None;
  for (const ReadTrouble& t : troubles) {
    if (is_resource_failure(t.error.failure)) return t.error.failure;
    again = Failure::Unreadable;
  }
  return again;
}

// Sets the side of a pair as the reporting thread opened it: dir, or why it could not be.
void opened_side(PairSide& side, std::shared_ptr<Directory> dir, HostError& error) {
  side.dir = std::move(dir);
  side.opened = true;
  if (side.dir) return;
  if (is_resource_failure(error.failure))
    side.again = error.failure;
  else
    side.open_error = std::move(error);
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
  Failure again = Failure::None;          // ReadSide: what failed, for the reporting thread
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
  // A worker that cannot be had (no memory for its buffers, no thread the system will start)
  // means fewer workers: the walk goes on with those it has, or on this thread alone.
  try {
    workers_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      auto buffers = std::make_unique<ContentBuffers>();
      workers_.emplace_back([this, own = std::move(buffers)] { work(*own); });
    }
  } catch (const std::exception&) {
  }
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
  if (!pair.holds || pair.stage != Pair::Ready || pair.redo) return;
  if (!pair.compares_done || pair.comparing > 0) return;
  if (pair.made < pair.pairs || pair.children_to_open > 0) return;
  drop_handles(pair);
}

// Makes room for one more pair with open directories: the oldest pairs of the walk (but keep)
// give theirs back while the most are kept.
void Lookahead::make_room_for_handles(const Pair* keep) {
  while (holding_ >= kMostOpenPairs && oldest_open_ < stack_.size() &&
         stack_[oldest_open_].get() != keep) {
    drop_handles(*stack_[oldest_open_]);
    ++oldest_open_;
  }
}

// Counts pair among those that keep directories open, once it holds one.
void Lookahead::hold(Pair& pair) {
  if (pair.holds || (!pair.side[0].dir && !pair.side[1].dir)) return;
  make_room_for_handles(&pair);
  ++holding_;
  pair.holds = true;
}

void Lookahead::relieve(const Pair* keep) {
  std::unique_lock<std::mutex> lock = locked();
  starved_ = true;
  wait_main(lock, nullptr, [&] { return busy_ == 0; });
  for (std::unique_ptr<Pair>& pair : stack_) give_back(*pair, keep);
  oldest_open_ = stack_.size();
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    if (stack_[i]->holds) {
      oldest_open_ = i;
      break;
    }
  }
}

// Gives back the directories of pair and of the pairs made below it, but keep's. A side not yet
// read is opened again when the walk enters its pair; one read is opened again by path when it
// is needed (see reopen).
void Lookahead::give_back(Pair& pair, const Pair* keep) {
  for (Pair* child = pair.made_first.get(); child; child = child->made_next.get())
    give_back(*child, keep);
  if (&pair == keep) return;
  for (PairSide& side : pair.side) {
    side.dir.reset();
    if (side.state == PairSide::Unclaimed) side.opened = false;
  }
  if (pair.holds) {
    pair.holds = false;
    --holding_;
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
  // Short of resources, the walk goes on on the reporting thread alone.
  if (starved_) return false;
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

void Lookahead::work(ContentBuffers& buffers) {
  TimeStampCache times;
  std::unique_lock<std::mutex> lock = locked();
  while (!stopping_) {
    Task task;
    bool taken = false;
    try {
      taken = take(task);
    } catch (const std::bad_alloc&) {
      starved_ = true;  // no memory for the look-ahead's own records
    }
    if (!taken) {
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
      continue;
    }
    ++busy_;
    if (task.more) wake_workers();
    lock.unlock();
    run_task(task, times, buffers);
    relock(lock);
    finish_task(task, lock);
    --busy_;
    if (starved_) wake_main(nullptr);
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
    task.again = read_ahead(pair, task.side, task.dir, task.open, times);
    return;
  }
  // A file that cannot be read, or resources that run out, leave the pair to the reporting
  // thread, which compares it again and tells why.
  for (std::size_t k = 0; k < task.count; ++k) {
    DirEntry& e1 = *task.entries[k];
    std::uint8_t found = kContentsAgain;
    try {
      ContentFailure failure;
      const int differ = compare_file_contents(walk_, buffers, task.dir1.get(), task.dir2.get(),
                                               e1.name_view(), e1.size, &failure, &progress_);
      if (failure.side < 0) found = differ ? kContentsDiffer : kContentsSame;
    } catch (...) {
    }
    set_outcome(e1, found);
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
    if (task.again != Failure::None) side.again = task.again;
    side_read(pair, task.side, lock);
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

// Reads side s of pair from its directory dir as the walk's choices read it, what cannot be
// read going to troubles: null, or the message of the allocation that failed.
const char* Lookahead::read_side(Pair& pair, int s, const Directory* dir, TimeStampCache& times,
                                 std::vector<ReadTrouble>& troubles) {
  ReadChoices choices;
  choices.patterns = pair.parent ? nullptr : patterns_;
  choices.filter = filter_;
  choices.links = links_;
  std::string below;
  if (filter_ && pair.depth < filter_->path_components()) {
    below = below_operands(pair);
    choices.below = &below;
  }
  return read_directory(walk_, rules_, times, dir, choices, pair.side[s].list, troubles);
}

// Opens (with open, from dir, the parent's directory, which dir then becomes) and reads side s
// of pair on a worker: None, or the kind of the failure met, the side's list then left empty
// for the reporting thread to read again.
Failure Lookahead::read_ahead(Pair& pair, int s, std::shared_ptr<Directory>& dir, bool open,
                              TimeStampCache& times) {
  PairSide& side = pair.side[s];
  Failure again = Failure::None;
  try {
    if (open) {
      const std::shared_ptr<Directory> parent = std::move(dir);
      HostError error;
      dir = walk_.open_directory(parent.get(), pair.name(), &error);
      if (!dir) again = is_resource_failure(error.failure) ? error.failure : Failure::Unreadable;
    }
    if (again == Failure::None) {
      std::vector<ReadTrouble> troubles;
      if (read_side(pair, s, dir.get(), times, troubles))
        again = Failure::Memory;
      else
        again = again_for(troubles);
      if (again == Failure::None) progress_.entries_read(side.list.count);
    }
  } catch (...) {
    again = Failure::Memory;
  }
  if (again != Failure::None) free_entry_list(walk_, side.list);
  return again;
}

// Reads side s of pair here from dir, its directory as opened, keeping what could not be read
// for the walk to tell; resources that run out leave it to be read again (see redo_side).
void Lookahead::read_here(Pair& pair, int s, const std::shared_ptr<Directory>& dir) {
  PairSide& side = pair.side[s];
  side.failure = read_side(pair, s, dir.get(), times_, side.troubles);
  if (!side.failure && starved(side.troubles))
    side.again = again_for(side.troubles);
  else if (!side.failure)
    progress_.entries_read(side.list.count);
}

// Publishes one side as read; the thread that publishes the second collects the common
// sub-directories (without the mutex) and makes the pair ready. A pair that met anything to
// tell or to do again is left to the reporting thread (see finish_reading).
void Lookahead::side_read(Pair& pair, int s, std::unique_lock<std::mutex>& lock) {
  PairSide& side = pair.side[s];
  side.state = PairSide::Read;
  if (pair.ahead) entries_ahead_ += side.list.count;
  if (pair.side[1 - s].state != PairSide::Read) return;
  if (pair.holds && !pair.side[0].dir && !pair.side[1].dir) {
    pair.holds = false;
    --holding_;
  }
  for (const PairSide& each : pair.side)
    if (each.again != Failure::None || each.failure || each.open_error.failure != Failure::None ||
        !each.troubles.empty())
      pair.redo = true;
  if (!pair.redo) {
    pair.stage = Pair::Finishing;
    lock.unlock();
    const bool collected = collect_subs(pair);
    relock(lock);
    if (collected) {
      pair.collected = true;
    } else {
      // On this thread the run ends there; a worker's failure is tried again here.
      pair.redo = true;
      pair.subs_failed = std::this_thread::get_id() == reporter_;
    }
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
  const bool failed = pair.redo;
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
  HostError error1, error2;
  std::shared_ptr<Directory> d1 = walk_.open_directory(nullptr, dir1, &error1);
  std::shared_ptr<Directory> d2 = walk_.open_directory(nullptr, dir2, &error2);
  std::unique_lock<std::mutex> lock = locked();
  if (recursive_) {
    ancestors1_.push(top_id_[0]);
    ancestors2_.push(top_id_[1]);
  }
  opened_side(top->side[0], std::move(d1), error1);
  opened_side(top->side[1], std::move(d2), error2);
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
    HostError errors[2];
    for (int s = 0; s < 2; ++s) {
      if (!open[s]) continue;
      const std::string& path = s == 0 ? dir1 : dir2;
      opened[s] = from[s] ? walk_.open_directory(from[s].get(), pair->name(), &errors[s])
                          : walk_.open_directory(nullptr, path, &errors[s]);
      from[s].reset();
    }
    relock(lock);
    for (int s = 0; s < 2; ++s) {
      if (!open[s]) continue;
      opened_side(pair->side[s], std::move(opened[s]), errors[s]);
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

void Lookahead::wait_read(Pair& pair, const std::string& dir1, const std::string& dir2) {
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
    // The second side is not read once memory has run out reading the first: the run ends
    // there.
    const bool needless = s == 1 && pair.side[0].state == PairSide::Read && pair.side[0].failure;
    lock.unlock();
    if (!needless) read_here(pair, s, dir);
    dir.reset();
    relock(lock);
    side_read(pair, s, lock);
  }
  merging_ = &pair;
  if (!pair.redo) return;
  lock.unlock();
  finish_reading(pair, dir1, dir2);
}

// What failed on a worker, or for want of resources, is read again here, and what could not be
// read is told, side by side as the walk reads them; memory that ran out reading a side ends
// the run there. Then the common sub-directories are collected, and the pair's comparisons and
// children are made by this thread as the walk comes to them.
void Lookahead::finish_reading(Pair& pair, const std::string& dir1, const std::string& dir2) {
  for (int s = 0; s < 2; ++s) {
    const std::string& path = s == 0 ? dir1 : dir2;
    PairSide& side = pair.side[s];
    if (side.again != Failure::None) redo_side(pair, s, path);
    tell(path, side);
    if (side.failure) fatal(run_, side.failure);
  }
  if (!pair.collected) {
    if (pair.subs_failed || !collect_subs(pair)) fatal(run_, "meMory exhausted.");
    pair.collected = true;
  }
  std::unique_lock<std::mutex> lock = locked();
  pair.redo = false;
  // Its directories are kept until the reporting thread has merged it.
  pair.compares_done = false;
}

// Opens (where it has no directory) and reads side s of pair, whose path is path, here again.
// Resources that ran out are looked for again once the walk has given back what it can; short
// a second time, they end the run.
void Lookahead::redo_side(Pair& pair, int s, const std::string& path) {
  PairSide& side = pair.side[s];
  bool relieved = false;
  for (;;) {
    if (is_resource_failure(side.again) && !relieved) {
      relieve(&pair);
      relieved = true;
    }
    free_entry_list(walk_, side.list);
    side.troubles.clear();
    side.open_error = HostError{};
    side.failure = nullptr;
    side.again = Failure::None;
    std::shared_ptr<Directory> dir;
    {
      std::unique_lock<std::mutex> lock = locked();
      dir = side.dir;
    }
    if (!dir) {
      HostError error;
      dir = open_here(pair, s, path, error);
      if (!dir && is_resource_failure(error.failure)) {
        if (relieved) out_of_resources(path, error);
        side.again = error.failure;
        continue;
      }
      if (!dir) {
        side.open_error = std::move(error);
        return;
      }
      std::unique_lock<std::mutex> lock = locked();
      side.dir = dir;
      side.opened = true;
      hold(pair);
    }
    read_here(pair, s, dir);
    if (side.again == Failure::None) return;
    if (relieved) {
      for (const ReadTrouble& t : side.troubles)
        if (is_resource_failure(t.error.failure))
          out_of_resources(t.name.empty() ? path : path_of(path, t.name), t.error);
    }
  }
}

// Opens side s of pair, whose path is path, here: from the parent's directory while it keeps
// it, else by the path. Null, error saying why, when it cannot be opened.
std::shared_ptr<Directory> Lookahead::open_here(Pair& pair, int s, const std::string& path,
                                                HostError& error) {
  std::shared_ptr<Directory> from;
  if (pair.parent) {
    std::unique_lock<std::mutex> lock = locked();
    from = pair.parent->side[s].dir;
  }
  if (from) return walk_.open_directory(from.get(), pair.name(), &error);
  return walk_.open_directory(nullptr, path, &error);
}

// Opens side s of the pair being merged, whose path is path, again after it gave its directory
// back; false when it cannot be (told once, the side then being lost).
bool Lookahead::reopen(Pair& pair, int s, const std::string& path) {
  if (pair.side[s].lost) return false;
  HostError error;
  std::shared_ptr<Directory> dir = walk_.open_directory(nullptr, path, &error);
  if (!dir && is_resource_failure(error.failure)) {
    relieve(&pair);
    error = HostError{};
    dir = walk_.open_directory(nullptr, path, &error);
    if (!dir && is_resource_failure(error.failure)) out_of_resources(path, error);
  }
  if (!dir) {
    pair.side[s].lost = true;
    report_trouble(run_, path, error.reason);
    return false;
  }
  std::unique_lock<std::mutex> lock = locked();
  pair.side[s].dir = std::move(dir);
  hold(pair);
  return true;
}

// Tells what could not be opened or read of a side whose path is path.
void Lookahead::tell(const std::string& path, const PairSide& side) {
  if (side.open_error.failure != Failure::None) report_trouble(run_, path, side.open_error.reason);
  for (const ReadTrouble& t : side.troubles)
    report_trouble(run_, t.name.empty() ? path : path_of(path, t.name), t.error.reason);
}

// The path of entry name in directory dir, as the walk forms it.
std::string Lookahead::path_of(const std::string& dir, std::string_view name) const {
  std::string path = dir;
  if (!ends_in_separator(rules_, last_char(rules_, dir))) path += '/';
  path.append(name);
  return path;
}

// Ends the run: what needed resources that stayed short, and the system's reason.
void Lookahead::out_of_resources(const std::string& what, const HostError& error) {
  fatal(run_, what + ": " + error.reason);
}

bool Lookahead::contents_differ(Pair& pair, std::size_t i, std::size_t j, DirEntry& e1,
                                const std::string& dir1, const std::string& dir2) {
  std::uint8_t found = outcome(e1);
  if (found == kContentsSame || found == kContentsDiffer) return found == kContentsDiffer;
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
    found = outcome(e1);
    // What a worker could not compare is compared here.
    if (found != kContentsAgain) return found == kContentsDiffer;
  } else {
    pair.compare1 = i + 1;
    pair.compare2 = j + 1;
  }
  // Counted at once, so that the pair keeps its directories while this thread waits for its
  // turn at a large file.
  ++pair.comparing;
  const bool large = e1.size >= kLargeFile;
  if (large) {
    wait_main(lock, nullptr, [&] { return !large_busy_; });
    large_busy_ = true;
  }
  const DirEntry& e2 = *pair.side[1].list.entries[j];
  lock.unlock();
  const bool differ = compare_here(pair, e1, e2, dir1, dir2);
  relock(lock);
  --pair.comparing;
  if (large) {
    large_busy_ = false;
    wake_if_held_back();
  }
  return differ;
}

// Compares the contents of e1 and its namesake e2 here: a file that cannot be read is told
// of, and differs. Resources that run out are looked for again once the walk has given back what
// it can; short a second time, they end the run.
bool Lookahead::compare_here(Pair& pair, const DirEntry& e1, const DirEntry& e2,
                             const std::string& dir1, const std::string& dir2) {
  for (bool relieved = false;; relieved = true) {
    std::shared_ptr<Directory> dirs[2];
    for (int s = 0; s < 2; ++s) {
      {
        std::unique_lock<std::mutex> lock = locked();
        dirs[s] = pair.side[s].dir;
      }
      if (dirs[s]) continue;
      if (!reopen(pair, s, s == 0 ? dir1 : dir2)) return true;
      std::unique_lock<std::mutex> lock = locked();
      dirs[s] = pair.side[s].dir;
    }
    ContentFailure failure;
    const bool differ = compare_file_contents(walk_, *buffers_, dirs[0].get(), dirs[1].get(),
                                              e1.name_view(), e1.size, &failure, &progress_) != 0;
    if (failure.side < 0) return differ;
    // Named as the listing shows it.
    const std::string what =
        failure.side == 0 ? path_of(dir1, e1.shown_name()) : path_of(dir2, e2.shown_name());
    if (!is_resource_failure(failure.error.failure)) {
      report_trouble(run_, what, failure.error.reason);
      return true;
    }
    if (relieved) out_of_resources(what, failure.error);
    dirs[0].reset();
    dirs[1].reset();
    relieve(&pair);
  }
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
