#include "compare/walk.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "host/spin.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// Nodes that keep their folders open at most, in all: beyond that the oldest on the reporting
// thread's path give theirs back and have their children opened by path instead (slower on very
// deep trees, but never out of descriptors). Workers open nodes only while fewer than 224 of
// them are taken, so that the reporting thread always finds room among its own. With -c a node
// holds its folders until it is merged, so that this is what bounds the reading ahead there.
constexpr std::size_t kMostOpenNodes = 256;
constexpr std::size_t kMostOpenAhead = kMostOpenNodes - 32;
// Nodes, and entries in them, that workers read ahead of the reporting thread at most (some
// 2 MiB of records, and a few of nodes): a worker takes no new node past these, but finishes
// the one it reads. Many nodes, so that the workers go down many deep chains at once.
constexpr std::size_t kMostNodesAhead = 16384;
constexpr std::size_t kMostEntriesAhead = 256 * 1024;
// Small comparisons in one piece of a node's comparisons: at most this many pairs, about this
// many bytes. A large file is a piece of its own.
constexpr std::size_t kPieceFiles = 16;
constexpr std::int64_t kPieceBytes = 1 << 20;
// Looks at a node's state this many times before sleeping on it.
constexpr int kSpins = 4000;

// True when the contents of two entries of one name must be read to compare them: two regular
// files of one size that are not one and the same file.
bool needs_reading(const DirEntry& e1, const DirEntry& e2) {
  if (e1.size != e2.size) return false;
  if (entry_is_directory(e1) || entry_is_directory(e2)) return false;
  if (e1.id.known && e2.id.known && e1.id == e2.id) return false;
  if (entry_is_link(e1) || entry_is_link(e2)) return false;
  return !entry_is_special(e1) && !entry_is_special(e2);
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

thread_local TimeStampCache t_times;
// The calling worker's number among the walk's makers of nodes (Node::maker); 0 elsewhere (the
// reporting thread, which also reads ahead, one node at a time).
thread_local unsigned t_maker = 0;

// Nodes left for one worker to free, at most: beyond it (a worker that sleeps) the reporting
// thread frees them itself.
constexpr std::size_t kMostReturned = 256;

}  // namespace

// A node's content comparisons: the pairs to read, in merge order, cut into pieces of a job that
// any thread runs, each finding written into the outcome byte of dir1's record. The node's
// folders are kept for them until the node is merged.
struct Compares {
  struct Candidate {
    std::uint32_t i, j;  // places in list 1 and list 2
  };
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> starts;  // piece k: candidates [starts[k], starts[k + 1])
  std::shared_ptr<Folder> folders[2];
  std::unique_ptr<Job> job;
  std::size_t pieces() const { return starts.size() - 1; }
};

std::string_view Node::child_name(std::size_t k, int s) const {
  const DirEntry e = side[s].list.entry(subs[2 * k + s]);
  return e.shown_name();
}

FileId Node::child_id(std::size_t k, int s) const { return side[s].list.entry(subs[2 * k + s]).id; }

void Walk::Ancestors::push(const FileId& id) {
  stack_.push_back(id);
  try {
    counts_.add(id);
  } catch (...) {
    stack_.pop_back();
    throw;
  }
}

void Walk::Ancestors::pop() {
  if (stack_.empty()) return;
  counts_.remove(stack_.back());
  stack_.pop_back();
}

std::size_t IdCounts::find(const FileId& id) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(id.device, id.inode);; i = (i + 1) & mask) {
    if (slots_[i].count == 0) return kNone;
    if (slots_[i].device == id.device && slots_[i].inode == id.inode) return i;
  }
}

void IdCounts::grow() {
  std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.count == 0) continue;
    std::size_t i = home(slot.device, slot.inode);
    while (slots_[i].count != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void IdCounts::add(const FileId& id) {
  if (!id.known) return;
  if (const std::size_t found = find(id); found != kNone) {
    ++slots_[found].count;
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(id.device, id.inode);
  while (slots_[i].count != 0) i = (i + 1) & mask;
  slots_[i] = Slot{id.device, id.inode, 1};
  ++used_;
}

void IdCounts::remove(const FileId& id) {
  if (!id.known) return;
  std::size_t hole = find(id);
  if (hole == kNone || --slots_[hole].count > 0) return;
  // The slots after the hole whose home is not between it and them close it up, so that every
  // identity stays reachable from its home with no empty slot in between.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t j = (hole + 1) & mask; slots_[j].count != 0; j = (j + 1) & mask) {
    const std::size_t h = home(slots_[j].device, slots_[j].inode);
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole].count = 0;
  --used_;
}

bool Walk::Budget::allows_reading_ahead() const {
  return nodes_ahead < kMostNodesAhead && entries_ahead < kMostEntriesAhead &&
         holding < kMostOpenAhead;
}

bool Walk::Budget::has_room_again() const {
  return nodes_ahead <= kMostNodesAhead / 4 * 3 && entries_ahead <= kMostEntriesAhead / 4 * 3 &&
         holding <= kMostOpenAhead / 4 * 3;
}

Walk::Locked::~Locked() {
  std::shared_ptr<Folder> closing[kClosingInPlace];
  const std::size_t count = walk_.closing_count_;
  for (std::size_t i = 0; i < count; ++i) closing[i] = std::move(walk_.closing_first_[i]);
  walk_.closing_count_ = 0;
  std::vector<std::shared_ptr<Folder>> more;
  if (!walk_.closing_more_.empty()) more.swap(walk_.closing_more_);
  const bool wake = walk_.wake_;
  walk_.wake_ = false;
  lock_.unlock();
  if (wake) walk_.crew_->wake();
  // closing and more go here, the lock let go: a folder whose last holder it is closes now.
}

void Walk::wake_for_pool() {
  if (!pool_head_ || !budget_.allows_reading_ahead()) return;
  if (budget_.stalled) {
    if (!budget_.has_room_again()) return;
    budget_.stalled = false;
  }
  wake_ = true;
}

void Walk::retire(std::shared_ptr<Folder>& folder) {
  if (!folder) return;
  if (closing_count_ < kClosingInPlace) {
    closing_first_[closing_count_++] = std::move(folder);
    return;
  }
  try {
    closing_more_.push_back(std::move(folder));
  } catch (const std::bad_alloc&) {
  }
  folder.reset();  // when there was no room to keep it for later, it goes here
}

Walk::Walk(Run& run, TreeSide& side1, TreeSide& side2, unsigned threads)
    : run_(run),
      sides_{&side1, &side2},
      progress_(run.progress),
      rules_(run.rules),
      recursive_(run.options.recursive),
      content_(run.options.compare_content),
      filter_(run.options.filter.empty() ? nullptr : &run.options.filter),
      links_(run.options.no_dereference),
      ahead_(side1.concurrent() && side2.concurrent()),
      helps_ahead_(ahead_ && side1.lists_ahead_on_any_thread() &&
                   side2.lists_ahead_on_any_thread()),
      returns_(std::make_unique<Returns[]>(ahead_ && threads > 1 ? threads : 1)),
      return_slots_(ahead_ && threads > 1 ? threads : 1),
      crew_(std::make_unique<Crew>(ahead_ ? threads : 1, *this)) {}

Walk::~Walk() {
  // The workers finish what they run and go before the nodes they may read are released; what
  // they run may still call on the crew, so it stays until none runs anything.
  crew_->stop_taking();
  crew_->wait_idle();
  crew_.reset();
  while (!stack_.empty()) {
    release_tree(*stack_.back());
    stack_.pop_back();
  }
}

void Walk::release_tree(Node& node) {
  for (Node* child = node.made_first.get(); child; child = child->made_next.get())
    release_tree(*child);
  node.compares.reset();
  if (node.subs) run_.walk.release(node.subs);
  node.subs = nullptr;
  for (int s = 0; s < 2; ++s) sides_[s]->free_list(node.side[s].list);
}

bool Walk::give_to_maker(std::unique_ptr<Node>& node) {
  const unsigned maker = node->maker;
  if (maker == 0 || maker >= return_slots_) return false;
  Returns& returns = returns_[maker];
  if (!returns.live || returns.nodes.size() >= kMostReturned) return false;
  try {
    returns.nodes.push_back(std::move(node));  // unmoved if the vector cannot grow
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Walk::free_nodes(std::vector<std::unique_ptr<Node>>& nodes) {
  for (std::unique_ptr<Node>& node : nodes) {
    release_tree(*node);
    node.reset();
  }
  nodes.clear();
}

// --- the pool ---------------------------------------------------------------------------------

void Walk::pool_push_front(Node& node) {
  node.pool_prev = nullptr;
  node.pool_next = pool_head_;
  if (pool_head_)
    pool_head_->pool_prev = &node;
  else
    pool_tail_ = &node;
  pool_head_ = &node;
  node.pooled = true;
}

void Walk::pool_insert_before(Node& node, Node& place) {
  node.pool_next = &place;
  node.pool_prev = place.pool_prev;
  if (place.pool_prev)
    place.pool_prev->pool_next = &node;
  else
    pool_head_ = &node;
  place.pool_prev = &node;
  node.pooled = true;
}

void Walk::pool_remove(Node& node) {
  if (!node.pooled) return;
  if (node.pool_prev)
    node.pool_prev->pool_next = node.pool_next;
  else
    pool_head_ = node.pool_next;
  if (node.pool_next)
    node.pool_next->pool_prev = node.pool_prev;
  else
    pool_tail_ = node.pool_prev;
  node.pool_prev = node.pool_next = nullptr;
  node.pooled = false;
}

void Walk::unpool_if_done(Node& node) {
  if (node.pooled && node.made == node.pairs && node.reading_children == 0) pool_remove(node);
}

std::unique_ptr<Node> Walk::new_child(Node& parent, std::unique_ptr<Node>* spare) {
  std::unique_ptr<Node> child = spare && *spare ? std::move(*spare) : std::make_unique<Node>();
  child->parent = &parent;
  child->index = parent.made;
  child->depth = parent.depth + 1;
  ++parent.made;
  parent.children_blocked = false;
  return child;
}

// Makes parent's next common sub-directory a node for a worker to read.
Node* Walk::make_child(Node& parent, std::unique_ptr<Node>& spare) {
  // Counted first: should the node not be made, a count too many only holds workers back.
  made_ahead_[0].add(parent.child_id(parent.made, 0));
  made_ahead_[1].add(parent.child_id(parent.made, 1));
  std::unique_ptr<Node> child = new_child(parent, &spare);
  Node* made = child.get();
  made->state.store(Node::ReadingAhead, std::memory_order_relaxed);
  made->ahead = true;
  ++budget_.nodes_ahead;
  ++parent.reading_children;
  if (parent.made_last)
    parent.made_last->made_next = std::move(child);
  else
    parent.made_first = std::move(child);
  parent.made_last = made;
  return made;
}

bool Walk::could_take(const Node& parent) const {
  return parent.made < parent.pairs && !parent.children_blocked && parent.side[0].folder &&
         parent.side[1].folder;
}

// True when a child with these identities may lead back to a node being compared above it: one
// on the reporting thread's path, or one of the nodes between it and that path, which are among
// those workers made and the reporting thread has not entered. This is never less than the
// walk's own test when it comes to the child, so that no child a worker reads is one the walk
// passes over; it may be more (a directory that is there twice, not above the child), and then
// the reporting thread judges the child when it comes there. Two lookups, however deep the
// workers have gone.
bool Walk::rejected(const FileId& id1, const FileId& id2) const {
  return ancestors1_.contains(id1) || ancestors2_.contains(id2) || made_ahead_[0].contains(id1) ||
         made_ahead_[1].contains(id2);
}

Node* Walk::take_child(bool& more, std::unique_ptr<Node>& spare) {
  more = false;
  for (Node* parent = pool_head_; parent; parent = parent->pool_next) {
    if (!could_take(*parent)) continue;
    if (!budget_.allows_reading_ahead()) {
      budget_.stalled = true;
      return nullptr;
    }
    if (rejected(parent->child_id(parent->made, 0), parent->child_id(parent->made, 1))) {
      parent->children_blocked = true;
      continue;
    }
    Node* child = make_child(*parent, spare);
    for (Node* rest = parent; rest; rest = rest->pool_next) {
      if (could_take(*rest)) {
        more = budget_.allows_reading_ahead();
        break;
      }
    }
    return child;
  }
  return nullptr;
}

// --- the workers ------------------------------------------------------------------------------

bool Walk::work() {
  if (starved_.load(std::memory_order_acquire)) return false;
  // This worker's nodes that the reporting thread left are taken, and freed here (none on the
  // reporting thread).
  Returns* returns = t_maker != 0 ? &returns_[t_maker] : nullptr;
  // A worker goes from one node to the next with one lock between them: the node read is
  // counted and the next taken in one section. It goes back to the crew when the crew has
  // pieces waiting, when it is stopped, or when there is nothing to take; the reporting
  // thread reads one node here and goes back to what it waits for.
  const bool goes_on = returns != nullptr;
  // A worker makes its next node before it takes the lock, so that no node is allocated under
  // it, and keeps it from one call to the next.
  std::unique_ptr<Node> no_spare;
  std::unique_ptr<Node>& spare = returns ? returns->spare : no_spare;
  Node* read = nullptr;  // the node read last, counted under the next lock
  bool read_ok = false;
  bool did = false;
  for (;;) {
    const bool takes = !read || (goes_on && !crew_->has_jobs() && !crew_->stopped() &&
                                 !starved_.load(std::memory_order_acquire));
    if (takes && goes_on && !spare) {
      try {
        spare = std::make_unique<Node>();
      } catch (const std::bad_alloc&) {
      }
    }
    Node* node = nullptr;
    std::shared_ptr<Folder> from[2];
    bool more = false;
    {
      Locked lock(*this);
      if (read) finish_ahead(*read, read_ok);
      if (returns) returns->nodes.swap(returns->taken);
      if (takes) {
        try {
          node = take_child(more, spare);
        } catch (const std::bad_alloc&) {
          starved_.store(true, std::memory_order_release);  // no memory for the walk's own nodes
        }
      }
      if (node) {
        node->maker = t_maker;
        from[0] = node->parent->side[0].folder;
        from[1] = node->parent->side[1].folder;
      }
    }
    if (read) {
      publish_read(*read, read_ok);
      read = nullptr;
    }
    if (node && more) crew_->wake();
    if (returns) free_nodes(returns->taken);
    if (!node) return did;
    did = true;
    read_ok = read_node(*node, from);
    read = node;
  }
}

// Reads both sides of node, a worker's, from its parent's folders (from, let go here); false
// when anything failed, whatever failed then being left for the reporting thread to do again.
bool Walk::read_node(Node& node, std::shared_ptr<Folder> (&from)[2]) {
  bool ok = true;
  for (int s = 0; s < 2 && ok; ++s) {
    NodeSide& side = node.side[s];
    HostError error;
    try {
      side.folder = open_side(node, s, from[s], nullptr, error);
    } catch (const std::bad_alloc&) {
      error.failure = Failure::Memory;
    }
    from[s].reset();
    side.opened = true;
    if (!side.folder) {
      side.again = is_resource_failure(error.failure) ? error.failure : Failure::Unreadable;
      ok = false;
      break;
    }
    read_side(node, s, *side.folder, true, t_times);
    ok = side.again == Failure::None;
  }
  from[0].reset();
  from[1].reset();
  if (ok) {
    try {
      ok = collect_subs(node);
      if (ok) make_compares(node);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    // Whatever failed is done again by the reporting thread, every side that is not whole.
    for (NodeSide& side : node.side) {
      if (side.again == Failure::None && side.read) continue;
      if (side.again == Failure::None) side.again = Failure::Unreadable;
      sides_[&side - node.side]->free_list(side.list);
    }
    node.compares.reset();
    if (node.subs) run_.walk.release(node.subs);
    node.subs = nullptr;
    node.pairs = 0;
  }
  return ok;
}

// After finish_ahead: the node's comparisons go to the crew, and its state tells the reporting
// thread it is read (waking it where it sleeps on it).
void Walk::publish_read(Node& node, bool ok) {
  if (ok && node.compares) publish_compares(node);
  node.state.store(ok ? Node::Read : Node::Redo, std::memory_order_seq_cst);
  // The node may be gone once its state is stored; only its address is looked at.
  if (awaited_.load(std::memory_order_seq_cst) == &node) wake_all(node.state);
}

void Walk::serve(const std::function<void()>& loop) {
  ReadBuffers buffers;
  ReadBuffers::Use use(buffers);
  const unsigned maker = makers_.fetch_add(1, std::memory_order_relaxed) + 1;
  const bool returns = maker < return_slots_;
  if (returns) {
    Locked lock(*this);
    returns_[maker].live = true;
  }
  t_maker = returns ? maker : 0;
  loop();
  t_maker = 0;
  if (!returns) return;
  // What the reporting thread left for this worker since it last took work.
  {
    Locked lock(*this);
    returns_[maker].live = false;
    returns_[maker].nodes.swap(returns_[maker].taken);
  }
  free_nodes(returns_[maker].taken);
  returns_[maker].spare.reset();
}

void Walk::finish_ahead(Node& node, bool ok) {
  Node& parent = *node.parent;
  --parent.reading_children;
  if (ok) {
    if (node.ahead && !node.entered)
      budget_.entries_ahead += node.side[0].list.count + node.side[1].list.count;
    // Its children come in the walk just before its parent's later children.
    if (node.pairs > 0) pool_insert_before(node, parent);
  }
  unpool_if_done(parent);
  update_hold(node);
  // A node with nothing left to open from its folders (no common sub-directory, no content to
  // compare) gives them back at once, closed here rather than by the reporting thread.
  if (ok) release_if_idle(node);
  release_if_idle(parent);
}

// --- reading ----------------------------------------------------------------------------------

// The path of node below the operands: its ancestors' names and its own, joined by '/'.
static std::string below_operands(const Node& node) {
  std::vector<std::string_view> names;
  for (const Node* p = &node; p->parent; p = p->parent) names.push_back(p->name(0));
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path.append(*name);
  }
  return path;
}

ReadChoices Walk::choices_for(const Node& node, std::string& below) const {
  ReadChoices choices;
  choices.patterns = node.parent ? nullptr : patterns_;
  choices.filter = filter_;
  choices.links = links_;
  choices.file_ids = content_;
  if (filter_ && node.depth < filter_->path_components()) {
    below = below_operands(node);
    choices.below = &below;
  }
  return choices;
}

std::shared_ptr<Folder> Walk::open_side(Node& node, int s, const std::shared_ptr<Folder>& from,
                                        const std::string* path, HostError& error) {
  std::unique_ptr<Folder> folder;
  if (from)
    folder = sides_[s]->open_in(*from, node.name(s), &error);
  else if (path)
    folder = sides_[s]->open(*path, &error);
  else
    error = HostError{Failure::Unreadable, "No such file or directory"};
  return std::shared_ptr<Folder>(std::move(folder));
}

void Walk::read_side(Node& node, int s, const Folder& folder, bool ahead, TimeStampCache& times) {
  NodeSide& side = node.side[s];
  std::string below;
  const ReadChoices choices = choices_for(node, below);
  Crew* crew = ahead_ ? crew_.get() : nullptr;
  try {
    const char* failure =
        sides_[s]->list(folder, rules_, times, choices, side.list, side.troubles, crew);
    if (ahead) {
      if (failure)
        side.again = Failure::Memory;
      else
        side.again = again_for(side.troubles);
      side.troubles.clear();
    } else {
      side.failure = failure;
      if (!failure && starved(side.troubles)) side.again = again_for(side.troubles);
    }
  } catch (const std::bad_alloc&) {
    if (!ahead) throw;
    side.again = Failure::Memory;
    side.troubles.clear();
  }
  side.read = true;
  if (side.again == Failure::None && !side.failure) progress_.entries_read(side.list.count);
  if (ahead && side.again != Failure::None) sides_[s]->free_list(side.list);
}

// The common sub-directories of a read node, in name order, when the walk is recursive; false
// when there is no memory for their list. At most min(count1, count2) pairs are common, so
// (count1 + count2) / 2 pairs of places always suffice.
bool Walk::collect_subs(Node& node) {
  const EntryList& list1 = node.side[0].list;
  const EntryList& list2 = node.side[1].list;
  const std::size_t slots = list1.count + list2.count;
  if (!recursive_ || slots == 0 || node.subs) return true;
  node.subs = static_cast<std::uint32_t*>(run_.walk.allocate(slots * sizeof(std::uint32_t)));
  if (!node.subs) return false;
  node.pairs = 0;
  for (std::size_t i = 0, j = 0; i < list1.count && j < list2.count;) {
    const int c = compare_names_bytes(list1.name(i), list2.name(j));
    if (c != 0) {
      c < 0 ? ++i : ++j;
      continue;
    }
    if (list1.is_directory(i) && list2.is_directory(j)) {
      node.subs[2 * node.pairs] = static_cast<std::uint32_t>(i);
      node.subs[2 * node.pairs + 1] = static_cast<std::uint32_t>(j);
      ++node.pairs;
    }
    ++i, ++j;
  }
  return true;
}

void Walk::make_compares(Node& node) {
  if (!content_ || node.compares) return;
  const EntryList& list1 = node.side[0].list;
  const EntryList& list2 = node.side[1].list;
  auto compares = std::make_unique<Compares>();
  std::int64_t bytes = 0;
  std::size_t files = 0;
  for (std::size_t i = 0, j = 0; i < list1.count && j < list2.count;) {
    const int c = compare_names_bytes(list1.name(i), list2.name(j));
    if (c != 0) {
      c < 0 ? ++i : ++j;
      continue;
    }
    const DirEntry e1 = list1.entry(i), e2 = list2.entry(j);
    if (needs_reading(e1, e2)) {
      const bool large = e1.size >= kLargeFile;
      // A piece ends before a large file, at its bound, and after a large file.
      if (compares->starts.empty() || large || files == kPieceFiles || bytes >= kPieceBytes) {
        compares->starts.push_back(static_cast<std::uint32_t>(compares->candidates.size()));
        bytes = 0;
        files = 0;
      }
      compares->candidates.push_back(
          {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      bytes += large ? kPieceBytes : e1.size;
      ++files;
    }
    ++i, ++j;
  }
  if (compares->candidates.empty()) return;
  compares->starts.push_back(static_cast<std::uint32_t>(compares->candidates.size()));
  compares->folders[0] = node.side[0].folder;
  compares->folders[1] = node.side[1].folder;
  Node* at = &node;
  compares->job = std::make_unique<Job>(
      [this, at](std::size_t k) {
        Compares& c = *at->compares;
        const EntryList& l1 = at->side[0].list;
        const EntryList& l2 = at->side[1].list;
        ContentHelp help;
        help.crew = ahead_ ? crew_.get() : nullptr;
        help.lane = &lane_;
        help.progress = &progress_;
        for (std::uint32_t n = c.starts[k]; n < c.starts[k + 1]; ++n) {
          const Compares::Candidate& pair = c.candidates[n];
          std::uint8_t found = kContentsAgain;
          try {
            const DirEntry e1 = l1.entry(pair.i), e2 = l2.entry(pair.j);
            if (c.folders[0] && c.folders[1]) {
              ContentFailure failure;
              const int differ =
                  compare_files(*sides_[0], *c.folders[0], e1.shown_name(), *sides_[1],
                                *c.folders[1], e2.shown_name(), e1.size, &failure, help);
              if (failure.side < 0) found = differ ? kContentsDiffer : kContentsSame;
            }
          } catch (...) {
          }
          l1.set_outcome(pair.i, found);
        }
      },
      compares->pieces());
  node.compares = std::move(compares);
}

void Walk::publish_compares(Node& node) {
  crew_->publish(*node.compares->job, node.compares->pieces());
}

void Walk::read_here(Node& node, const std::string& dir1, const std::string& dir2) {
  // dir2's side is a piece that any thread may take while this one reads dir1's, so that the
  // two sides of a big pair are read side by side; nobody woken for it, it is this thread's
  // next. What fails there is done again here, as a worker's failure is.
  std::unique_ptr<Job> other;
  std::shared_ptr<Folder> other_folder;
  if (ahead_ && crew_->has_workers() && !starved_.load(std::memory_order_acquire) &&
      !node.side[1].opened) {
    other = std::make_unique<Job>([this, &node, &dir2, &other_folder](std::size_t) {
      other_folder = read_ahead(node, 1, dir2);
    });
    crew_->publish(*other, 1);
  }
  // The piece is waited for on every way out: it reads into this node.
  struct Finish {
    Crew& crew;
    Job* job;
    ~Finish() {
      if (job) crew.finish(*job);
    }
  } finish{*crew_, other.get()};
  for (int s = 0; s < 2; ++s) {
    NodeSide& side = node.side[s];
    std::shared_ptr<Folder> folder;
    if (s == 1 && other) {
      crew_->finish(*other);
      finish.job = nullptr;
      if (other_folder) {
        Locked lock(*this);
        side.folder = std::move(other_folder);
        update_hold(node);
      }
      continue;
    }
    if (!side.opened) {
      HostError error;
      folder = open_side(node, s, side.from, s == 0 ? &dir1 : &dir2, error);
      side.from.reset();
      side.opened = true;
      if (!folder) {
        if (is_resource_failure(error.failure))
          side.again = error.failure;
        else
          side.open_error = std::move(error);
      } else {
        Locked lock(*this);
        side.folder = folder;
        update_hold(node);
      }
    } else {
      Locked lock(*this);
      folder = side.folder;
    }
    // The second side is not read once memory has run out reading the first: the run ends
    // there.
    if (s == 1 && node.side[0].failure) continue;
    if (folder && side.again == Failure::None && !side.read)
      read_side(node, s, *folder, false, times_);
  }
}

// Opens and reads side s of node, whose path is path, as a worker reads: any failure leaves the
// side for the reporting thread (again). The folder opened, or null.
std::shared_ptr<Folder> Walk::read_ahead(Node& node, int s, const std::string& path) {
  NodeSide& side = node.side[s];
  std::shared_ptr<Folder> folder;
  HostError error;
  try {
    folder = open_side(node, s, side.from, &path, error);
  } catch (const std::bad_alloc&) {
    error.failure = Failure::Memory;
  }
  side.opened = true;
  if (!folder) {
    side.again = is_resource_failure(error.failure) ? error.failure : Failure::Unreadable;
    return nullptr;
  }
  side.from.reset();
  read_side(node, s, *folder, true, t_times);
  if (side.again != Failure::None) return nullptr;
  return folder;
}

void Walk::wait_for(Node& node) {
  // Meanwhile this thread reads what a worker would take next, rather than wait idle: with few
  // workers, the one reading node is often the only one there is.
  while (helps_ahead_ && node.state.load(std::memory_order_acquire) == Node::ReadingAhead &&
         work()) {
  }
  for (int spin = 0; spin < kSpins; ++spin) {
    if (node.state.load(std::memory_order_acquire) != Node::ReadingAhead) return;
    spin_pause();
  }
  awaited_.store(&node, std::memory_order_seq_cst);
  for (std::uint32_t state;
       (state = node.state.load(std::memory_order_seq_cst)) == Node::ReadingAhead;)
    sleep_while(node.state, state);
  awaited_.store(nullptr, std::memory_order_relaxed);
}

void Walk::wait_read(Node& node, const std::string& dir1, const std::string& dir2) {
  if (node.state.load(std::memory_order_acquire) == Node::ReadingAhead) wait_for(node);
  if (node.state.load(std::memory_order_acquire) == Node::ReadingHere) read_here(node, dir1, dir2);
  finish_reading(node, dir1, dir2);
}

// What failed on a worker, or for want of resources, is read again here, and what could not be
// read is told, side by side as the walk reads them; memory that ran out reading a side ends
// the run there. Then the common sub-directories are collected, the comparisons made, and the
// node's children offered to the workers.
void Walk::finish_reading(Node& node, const std::string& dir1, const std::string& dir2) {
  const bool here = node.state.load(std::memory_order_acquire) != Node::Read;
  if (here) {
    for (int s = 0; s < 2; ++s) {
      const std::string& path = s == 0 ? dir1 : dir2;
      NodeSide& side = node.side[s];
      if (side.again != Failure::None) redo_side(node, s, path);
      tell(path, side);
      if (side.failure) fatal(run_, side.failure);
    }
    if (!collect_subs(node)) fatal(run_, "meMory exhausted.");
    make_compares(node);
    if (node.compares) publish_compares(node);
  }
  // A node a worker read has its children in the pool already, or none to offer: nothing
  // changes, and no lock is taken for it.
  if (!here) return;
  Locked lock(*this);
  node.state.store(Node::Read, std::memory_order_release);
  offer_children(node);
}

void Walk::offer_children(Node& node) {
  if (node.pairs == 0 || node.made > 0 || node.pooled) {
    // A node read ahead is in the pool already, or has made its children.
    return;
  }
  // The first child is the reporting thread's next: it reads that one itself.
  std::unique_ptr<Node> first = new_child(node);
  Node* made = first.get();
  node.made_first = std::move(first);
  node.made_last = made;
  if (node.pairs > 1) {
    pool_push_front(node);
    wake_for_pool();
  }
}

// Opens (where it has no folder) and reads side s of node, whose path is path, here again.
// Resources that ran out are looked for again once the walk has given back what it can; short
// a second time, they end the run.
void Walk::redo_side(Node& node, int s, const std::string& path) {
  NodeSide& side = node.side[s];
  bool relieved = false;
  for (;;) {
    if (is_resource_failure(side.again) && !relieved) {
      relieve(&node);
      relieved = true;
    }
    sides_[s]->free_list(side.list);
    side.troubles.clear();
    side.open_error = HostError{};
    side.failure = nullptr;
    side.again = Failure::None;
    side.read = false;
    std::shared_ptr<Folder> folder, from;
    {
      Locked lock(*this);
      folder = side.folder;
      from = std::move(side.from);
      if (!from && node.parent) from = node.parent->side[s].folder;
    }
    if (!folder) {
      HostError error;
      folder = open_side(node, s, from, &path, error);
      from.reset();
      if (!folder && is_resource_failure(error.failure)) {
        if (relieved) out_of_resources(path, error);
        side.again = error.failure;
        continue;
      }
      if (!folder) {
        side.open_error = std::move(error);
        return;
      }
      Locked lock(*this);
      side.folder = folder;
      side.opened = true;
      update_hold(node);
    }
    read_side(node, s, *folder, false, times_);
    folder.reset();
    if (side.again == Failure::None) return;
    if (relieved) {
      for (const ReadTrouble& t : side.troubles)
        if (is_resource_failure(t.error.failure))
          out_of_resources(t.name.empty() ? path : path_of(path, t.name), t.error);
    }
  }
}

// Opens side s of the node being merged, whose path is path, again after it gave its folder
// back; false when it cannot be (told once, the side then being lost).
bool Walk::reopen(Node& node, int s, const std::string& path) {
  if (node.side[s].lost) return false;
  HostError error;
  std::unique_ptr<Folder> folder = sides_[s]->open(path, &error);
  if (!folder && is_resource_failure(error.failure)) {
    relieve(&node);
    error = HostError{};
    folder = sides_[s]->open(path, &error);
    if (!folder && is_resource_failure(error.failure)) out_of_resources(path, error);
  }
  if (!folder) {
    node.side[s].lost = true;
    report_trouble(run_, path, error.reason);
    return false;
  }
  Locked lock(*this);
  node.side[s].folder = std::move(folder);
  update_hold(node);
  return true;
}

// Tells what could not be opened or read of a side whose path is path.
void Walk::tell(const std::string& path, const NodeSide& side) {
  if (side.open_error.failure != Failure::None) report_trouble(run_, path, side.open_error.reason);
  for (const ReadTrouble& t : side.troubles)
    report_trouble(run_, t.name.empty() ? path : path_of(path, t.name), t.error.reason);
}

// The path of entry name in directory dir, as the walk forms it.
std::string Walk::path_of(const std::string& dir, std::string_view name) const {
  std::string path = dir;
  if (!ends_in_separator(rules_, last_char(rules_, dir))) path += '/';
  path.append(name);
  return path;
}

// Ends the run: what needed resources that stayed short, and the system's reason.
void Walk::out_of_resources(const std::string& what, const HostError& error) {
  fatal(run_, what + ": " + error.reason);
}

// --- the reporting thread ---------------------------------------------------------------------

Node& Walk::start(const std::string& dir1, const std::string& dir2, const PatternList* patterns) {
  auto top = std::make_unique<Node>();
  patterns_ = patterns;
  if (recursive_) {
    FileStatus status;
    if (run_.host.file_status(dir1, status)) top_id_[0] = status.id;
    if (run_.host.file_status(dir2, status)) top_id_[1] = status.id;
  }
  top->state.store(Node::ReadingHere, std::memory_order_relaxed);
  top->entered = true;
  Locked lock(*this);
  if (recursive_) {
    ancestors1_.push(top_id_[0]);
    ancestors2_.push(top_id_[1]);
  }
  stack_.push_back(std::move(top));
  return *stack_.back();
}

bool Walk::is_ancestor(const FileId& id1, const FileId& id2) const {
  // Only this thread changes the sets, so its own reads need no lock.
  return ancestors1_.contains(id1) || ancestors2_.contains(id2);
}

void Walk::skip(Node& parent, std::size_t index) {
  Locked lock(*this);
  if (parent.made > index) {
    // The child kept for this thread, unread: a worker never makes one the walk passes over.
    std::unique_ptr<Node> passed = std::move(parent.made_first);
    assert(passed->index == index && passed->state.load() == Node::Unread);
    parent.made_first = std::move(passed->made_next);
    if (!parent.made_first) parent.made_last = nullptr;
  } else {
    assert(parent.made == index);
    parent.made = index + 1;
  }
  parent.children_blocked = false;
  unpool_if_done(parent);
  release_if_idle(parent);
  if (parent.pooled && could_take(parent)) wake_for_pool();
}

Node& Walk::enter(Node& parent, std::size_t index) {
  Locked lock(*this);
  std::unique_ptr<Node> node;
  if (parent.made > index) {
    node = std::move(parent.made_first);
    parent.made_first = std::move(node->made_next);
    if (!parent.made_first) parent.made_last = nullptr;
  } else {
    node = new_child(parent);
  }
  assert(node->index == index);
  if (node->state.load(std::memory_order_relaxed) == Node::Unread) {
    // Read here: opened from the parent's folders while the parent keeps them.
    node->state.store(Node::ReadingHere, std::memory_order_relaxed);
    node->side[0].from = parent.side[0].folder;
    node->side[1].from = parent.side[1].folder;
  }
  ancestors1_.push(parent.child_id(index, 0));
  ancestors2_.push(parent.child_id(index, 1));
  node->entered = true;
  bool freed = false;
  if (node->ahead) {
    made_ahead_[0].remove(parent.child_id(index, 0));
    made_ahead_[1].remove(parent.child_id(index, 1));
    // What it read so far was counted ahead (what it reads from now on is not).
    --budget_.nodes_ahead;
    if (node->state.load(std::memory_order_relaxed) == Node::Read)
      budget_.entries_ahead -= node->side[0].list.count + node->side[1].list.count;
    node->ahead = false;
    freed = true;
  }
  unpool_if_done(parent);
  release_if_idle(parent);
  stack_.push_back(std::move(node));
  // Workers held back by the budget go on once there is room again.
  if (freed && budget_.stalled) wake_for_pool();
  return *stack_.back();
}

bool Walk::contents_differ(Node& node, std::size_t i, std::size_t j, const std::string& dir1,
                           const std::string& dir2) {
  if (Compares* c = node.compares.get()) {
    const EntryList& list1 = node.side[0].list;
    auto candidate = std::lower_bound(
        c->candidates.begin(), c->candidates.end(), i,
        [](const Compares::Candidate& a, std::size_t place) { return a.i < place; });
    if (candidate != c->candidates.end() && candidate->i == i) {
      if (list1.outcome(i) == kNotCompared) {
        const auto n = static_cast<std::uint32_t>(candidate - c->candidates.begin());
        const std::size_t k = static_cast<std::size_t>(
            std::upper_bound(c->starts.begin(), c->starts.end(), n) - c->starts.begin() - 1);
        // Nobody has taken it: this thread runs it, rather than hand it over and wait.
        if (c->job->claim(k)) c->job->run(k);
      }
      // Taken by another thread: this one compares the node's later pairs meanwhile, which
      // the merge comes to next, and waits only when none is left to take.
      while (list1.outcome(i) == kNotCompared) {
        if (crew_->help(*c->job)) continue;
        const std::size_t seen = c->job->finished();
        if (list1.outcome(i) != kNotCompared) break;
        c->job->wait_past(seen);
      }
      const std::uint8_t found = list1.outcome(i);
      // What a worker could not compare is compared here.
      if (found != kContentsAgain) return found == kContentsDiffer;
    }
  }
  return compare_here(node, i, j, dir1, dir2);
}

// Compares the contents of entries i and j here: a file that cannot be read is told of, and
// differs. Resources that run out are looked for again once the walk has given back what it
// can; short a second time, they end the run.
bool Walk::compare_here(Node& node, std::size_t i, std::size_t j, const std::string& dir1,
                        const std::string& dir2) {
  const DirEntry e1 = node.side[0].list.entry(i), e2 = node.side[1].list.entry(j);
  for (bool relieved = false;; relieved = true) {
    std::shared_ptr<Folder> folders[2];
    for (int s = 0; s < 2; ++s) {
      {
        Locked lock(*this);
        folders[s] = node.side[s].folder;
      }
      if (folders[s]) continue;
      if (!reopen(node, s, s == 0 ? dir1 : dir2)) return true;
      Locked lock(*this);
      folders[s] = node.side[s].folder;
    }
    ContentHelp help;
    help.crew = ahead_ && !starved_.load(std::memory_order_acquire) ? crew_.get() : nullptr;
    help.lane = &lane_;
    help.progress = &progress_;
    ContentFailure failure;
    const bool differ = compare_files(*sides_[0], *folders[0], e1.shown_name(), *sides_[1],
                                      *folders[1], e2.shown_name(), e1.size, &failure, help) != 0;
    if (failure.side < 0) return differ;
    // Named as the listing shows it.
    const std::string what =
        failure.side == 0 ? path_of(dir1, e1.shown_name()) : path_of(dir2, e2.shown_name());
    if (!is_resource_failure(failure.error.failure)) {
      report_trouble(run_, what, failure.error.reason);
      return true;
    }
    if (relieved) out_of_resources(what, failure.error);
    folders[0].reset();
    folders[1].reset();
    relieve(&node);
  }
}

void Walk::merged(Node& node) {
  // Without contents to compare, a node's folders do not wait for its merge (release_if_idle):
  // nothing changes, and the reporting thread takes no lock for it.
  if (!content_ && !node.compares) return;
  if (node.compares) crew_->finish(*node.compares->job);
  Locked lock(*this);
  if (node.compares) {
    retire(node.compares->folders[0]);
    retire(node.compares->folders[1]);
    node.compares.reset();
  }
  node.merged = true;
  update_hold(node);
  release_if_idle(node);
}

void Walk::leave() {
  std::unique_ptr<Node> node = std::move(stack_.back());
  {
    Locked lock(*this);
    stack_.pop_back();
    assert(!node->pooled && !node->made_first && node->reading_children == 0);
    drop_folders(*node);
    oldest_open_ = std::min(oldest_open_, stack_.size());
    ancestors1_.pop();
    ancestors2_.pop();
    if (budget_.stalled) wake_for_pool();
    if (give_to_maker(node)) return;
  }
  release_tree(*node);
}

// --- folders and bounds -----------------------------------------------------------------------

void Walk::update_hold(Node& node) {
  const bool holding = node.side[0].folder || node.side[1].folder ||
                       (node.compares && (node.compares->folders[0] || node.compares->folders[1]));
  if (holding == node.holds) return;
  if (holding) {
    make_room_for_folders(&node);
    ++budget_.holding;
  } else {
    --budget_.holding;
  }
  node.holds = holding;
}

void Walk::drop_folders(Node& node) {
  retire(node.side[0].folder);
  retire(node.side[1].folder);
  update_hold(node);
}

// A node needs its folders until every child has been made from them and, when contents are
// compared, until it has been merged (a comparison done again opens its files from them):
// without contents a node read ahead gives them back as soon as its children are made, so that
// deep trees read ahead hold few descriptors.
void Walk::release_if_idle(Node& node) {
  if ((content_ && !node.merged) || node.made < node.pairs || node.reading_children > 0) return;
  // The child kept for the reporting thread opens from them when it is entered.
  if (node.made_first && node.made_first->state.load(std::memory_order_relaxed) == Node::Unread)
    return;
  drop_folders(node);
}

// Makes room for one more node with open folders: the oldest nodes of the walk (but keep) give
// theirs back while the most are kept.
void Walk::make_room_for_folders(const Node* keep) {
  while (budget_.holding >= kMostOpenNodes && oldest_open_ < stack_.size() &&
         stack_[oldest_open_].get() != keep) {
    Node& old = *stack_[oldest_open_];
    retire(old.side[0].folder);
    retire(old.side[1].folder);
    if (old.holds && !(old.compares && (old.compares->folders[0] || old.compares->folders[1]))) {
      old.holds = false;
      --budget_.holding;
    }
    ++oldest_open_;
  }
}

void Walk::relieve(const Node* keep) {
  starved_.store(true, std::memory_order_release);
  crew_->stop_taking();
  crew_->wait_idle();
  Locked lock(*this);
  for (std::unique_ptr<Node>& node : stack_) give_back(*node, keep);
  oldest_open_ = stack_.size();
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    if (stack_[i]->holds) {
      oldest_open_ = i;
      break;
    }
  }
}

// Gives back the folders of node and of the nodes made below it, but keep's. A side not yet read
// is opened again when the walk enters its node; one read is opened again by path when it is
// needed (see reopen).
void Walk::give_back(Node& node, const Node* keep) {
  for (Node* child = node.made_first.get(); child; child = child->made_next.get())
    give_back(*child, keep);
  if (&node == keep) return;
  for (NodeSide& side : node.side) {
    retire(side.folder);
    retire(side.from);
    if (!side.read) side.opened = false;
  }
  if (node.compares) {
    retire(node.compares->folders[0]);
    retire(node.compares->folders[1]);
  }
  update_hold(node);
}

}  // namespace tavorin
