#include "compare/entries.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "compare/crew.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// Search attributes: read-only, hidden, system and sub-directory entries besides plain files.
constexpr std::uint8_t kSearchMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory;

// Up to this many slots the order array grows by a constant step, as a 16-bit count allowed.
constexpr std::size_t kLinearSlots = 16320;
constexpr std::size_t kSlotStep = 80;

// --- the records ----------------------------------------------------------------------------
//
// A record: the name's length (a varint), the name and a zero, a flags byte, the outcome byte,
// the size (a zigzag varint), the time stamp's distance from kTimeBase (a zigzag varint, absent
// without a time), the identity's device and inode (varints) where kept, the name as on disk
// (length, bytes, zero) where it differs, and a link's target (length, bytes, zero). A record's
// place is its block's number in the top bits of an offset and its start in the block below.

constexpr std::uint8_t kKindMask = 0x03;  // 0 file, 1 directory, 2 special, 3 link
constexpr std::uint8_t kWritable = 0x04;
constexpr std::uint8_t kHasId = 0x08;
constexpr std::uint8_t kHasShown = 0x10;
constexpr std::uint8_t kNoTime = 0x20;
constexpr std::int64_t kTimeBase = 1700000000;  // November 2023: recent times take few bytes
constexpr unsigned kPlaceBits = 20;
constexpr std::uint32_t kLargestBlock = 1u << kPlaceBits;
constexpr std::uint32_t kMostBlocks = 1u << (32 - kPlaceBits);
constexpr std::uint32_t kSmallestBlock = 256;

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

std::uint64_t get_varint(const char*& p) {
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return v;
  }
}

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
  out += '\0';
}

std::uint8_t kind_of(std::uint8_t attributes) {
  return (attributes & kAttrDirectory) ? 1
         : (attributes & kAttrLink)    ? 3
         : (attributes & kAttrSpecial) ? 2
                                       : 0;
}

// Appends the record of a found entry (name folded; shown: the name as on disk where it
// differs, else empty) to out.
void encode(std::string& out, const FindRecord& found, std::string_view name,
            std::string_view shown, std::int64_t time, bool keep_id) {
  const std::uint8_t kind = kind_of(found.attributes);
  std::uint8_t flags = kind;
  if (!(found.attributes & kAttrReadOnly)) flags |= kWritable;
  const bool id = found.id.known && (keep_id || kind == 1 || kind == 2);
  if (id) flags |= kHasId;
  if (!shown.empty()) flags |= kHasShown;
  if (time == kNoTimeStamp) flags |= kNoTime;
  put_text(out, name);
  out += static_cast<char>(flags);
  out += static_cast<char>(kNotCompared);
  put_varint(out, zigzag(found.size));
  if (time != kNoTimeStamp)
    put_varint(out, zigzag(static_cast<std::int64_t>(static_cast<std::uint64_t>(time) -
                                                     static_cast<std::uint64_t>(kTimeBase))));
  if (id) {
    put_varint(out, found.id.device);
    put_varint(out, found.id.inode);
  }
  if (!shown.empty()) put_text(out, shown);
  if (kind == 3) put_text(out, found.link_target);
}

const char* record_at(const EntryList& list, std::uint32_t offset) {
  return list.blocks[offset >> kPlaceBits] + (offset & (kLargestBlock - 1));
}

// The name of the record at p, and p moved past it and its zero.
std::string_view record_name(const char*& p) {
  const std::size_t length = static_cast<std::size_t>(get_varint(p));
  std::string_view name(p, length);
  p += length + 1;
  return name;
}

DirEntry decode(const char* p) {
  DirEntry e;
  const std::string_view name = record_name(p);
  e.name_text = name.data();
  e.name_length = static_cast<std::uint32_t>(name.size());
  const std::uint8_t flags = static_cast<std::uint8_t>(*p);
  p += 2;  // the flags and the outcome
  static constexpr std::uint16_t kModes[] = {kModeFile, kModeDirectory, kModeSpecial, kModeLink};
  e.mode = kModes[flags & kKindMask] | kModeReadable | ((flags & kWritable) ? kModeWritable : 0);
  e.size = unzigzag(get_varint(p));
  e.time_stamp =
      (flags & kNoTime)
          ? kNoTimeStamp
          : static_cast<std::int64_t>(static_cast<std::uint64_t>(kTimeBase) +
                                      static_cast<std::uint64_t>(unzigzag(get_varint(p))));
  if (flags & kHasId) {
    e.id.device = get_varint(p);
    e.id.inode = get_varint(p);
    e.id.known = true;
  }
  if (flags & kHasShown) {
    const std::string_view shown = record_name(p);
    e.shown_text = shown.data();
    e.shown_length = static_cast<std::uint32_t>(shown.size());
  }
  if ((flags & kKindMask) == 3) {
    const std::string_view target = record_name(p);
    e.target_text = target.data();
    e.target_length = static_cast<std::uint32_t>(target.size());
  }
  return e;
}

// The flags byte of the record at p, which follows its name.
const char* flags_of(const char* p) {
  record_name(p);
  return p;
}

}  // namespace

std::size_t next_capacity(std::size_t capacity) {
  if (capacity < kLinearSlots) return capacity + kSlotStep;
  return capacity + capacity / 2;
}

DirEntry EntryList::entry(std::size_t i) const { return decode(record_at(*this, order[i])); }

std::string_view EntryList::name(std::size_t i) const {
  const char* p = record_at(*this, order[i]);
  return record_name(p);
}

void EntryList::prefetch(std::size_t i) const {
  if (i < count) __builtin_prefetch(record_at(*this, order[i]));
}

bool EntryList::is_directory(std::size_t i) const {
  return (*flags_of(record_at(*this, order[i])) & kKindMask) == 1;
}

std::uint8_t EntryList::outcome(std::size_t i) const {
  auto* byte = const_cast<std::uint8_t*>(
      reinterpret_cast<const std::uint8_t*>(flags_of(record_at(*this, order[i])) + 1));
  return std::atomic_ref<std::uint8_t>(*byte).load(std::memory_order_acquire);
}

void EntryList::set_outcome(std::size_t i, std::uint8_t found) const {
  auto* byte = const_cast<std::uint8_t*>(
      reinterpret_cast<const std::uint8_t*>(flags_of(record_at(*this, order[i])) + 1));
  std::atomic_ref<std::uint8_t>(*byte).store(found, std::memory_order_release);
}

int compare_names_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (int c = common ? std::memcmp(a.data(), b.data(), common) : 0) return c;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_entry_names(const DirEntry& a, const DirEntry& b) {
  return compare_names_bytes(a.name_view(), b.name_view());
}

PatternList make_pattern_list(const Rules& rules, char** names) {
  PatternList list;
  list.names = names;
  for (char** p = names; p && *p; ++p) list.keys.push_back(name_key(rules, *p));
  std::sort(list.keys.begin(), list.keys.end());
  return list;
}

bool matches_pattern_list(const Rules& rules, std::string_view name, const PatternList& patterns) {
  return std::binary_search(patterns.keys.begin(), patterns.keys.end(), name_key(rules, name));
}

bool starved(const std::vector<ReadTrouble>& troubles) {
  return std::any_of(troubles.begin(), troubles.end(),
                     [](const ReadTrouble& t) { return is_resource_failure(t.error.failure); });
}

void free_entry_list(WalkHost& host, EntryList& list) {
  for (std::uint32_t b = 0; b < list.block_count; ++b) host.release(list.blocks[b]);
  if (list.blocks) host.release(list.blocks);
  if (list.order) host.release(list.order);
  list = EntryList{};
}

namespace {

// --- appending ------------------------------------------------------------------------------

// Makes room in list.order for count more slots: null, or the site's message.
const char* make_room(WalkHost& host, EntryList& list, std::size_t more) {
  if (list.count + more <= list.capacity) return nullptr;
  std::size_t capacity = list.capacity;
  while (capacity < list.count + more) capacity = next_capacity(capacity);
  if (!list.order) {
    list.order = static_cast<std::uint32_t*>(host.allocate(capacity * sizeof(std::uint32_t)));
    if (!list.order) return "memOry exhausted.";
  } else {
    void* grown = host.reallocate(list.order, capacity * sizeof(std::uint32_t));
    if (!grown) return "memoRy exhausted.";
    list.order = static_cast<std::uint32_t*>(grown);
  }
  list.capacity = capacity;
  return nullptr;
}

// A new block of at least need bytes, of more than that when the list has grown large, so that
// a big directory takes few blocks and a small one wastes nothing: null, or the site's message.
const char* new_block(WalkHost& host, EntryList& list, std::size_t need, std::size_t rest) {
  if (need > kLargestBlock || list.block_count == kMostBlocks) return "memorY exhausted.";
  if (list.block_count == list.block_slots) {
    const std::uint32_t slots = list.block_slots ? list.block_slots * 2 : 4;
    void* grown = list.blocks ? host.reallocate(list.blocks, slots * sizeof(char*))
                              : host.allocate(slots * sizeof(char*));
    if (!grown) return "memorY exhausted.";
    list.blocks = static_cast<char**>(grown);
    list.block_slots = slots;
  }
  std::size_t size = std::max({need, rest, std::min<std::size_t>(list.bytes, kLargestBlock)});
  size = std::min<std::size_t>(std::max<std::size_t>(size, kSmallestBlock), kLargestBlock);
  char* block = static_cast<char*>(host.allocate(size));
  if (!block) return "memorY exhausted.";
  list.blocks[list.block_count++] = block;
  list.fill = 0;
  list.room = static_cast<std::uint32_t>(size);
  list.bytes += size;
  return nullptr;
}

// Appends the records in records (encoded one after the other, each starting at one of starts)
// to list: null, or the failing site's message.
const char* append_records(WalkHost& host, EntryList& list, const std::string& records,
                           const std::vector<std::uint32_t>& starts) {
  if (starts.empty()) return nullptr;
  if (const char* failure = make_room(host, list, starts.size())) return failure;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : records.size();
    const std::size_t length = end - begin;
    if (list.block_count == 0 || list.fill + length > list.room) {
      if (const char* failure = new_block(host, list, length, records.size() - begin))
        return failure;
    }
    char* place = list.blocks[list.block_count - 1] + list.fill;
    std::memcpy(place, records.data() + begin, length);
    list.order[list.count++] = ((list.block_count - 1) << kPlaceBits) | list.fill;
    list.fill += static_cast<std::uint32_t>(length);
  }
  return nullptr;
}

// --- sorting --------------------------------------------------------------------------------

// Orders two records by name, then (two names the rules fold alike) by name as on disk.
int compare_records(const char* a, const char* b) {
  const char *pa = a, *pb = b;
  if (int c = compare_names_bytes(record_name(pa), record_name(pb))) return c;
  return compare_names_bytes(decode(a).shown_name(), decode(b).shown_name());
}

// A record's sort key: eight bytes of its name from depth on, the first the most significant,
// zeros past its end; with the record's place, to fall back on for equal keys.
struct SortKey {
  std::uint64_t key;
  std::uint32_t offset;
};

std::uint64_t key_at(std::string_view name, std::size_t depth) {
  std::uint64_t key = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t at = depth + k;
    key = key << 8 | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0u);
  }
  return key;
}

class Sorter {
 public:
  Sorter(const EntryList& list) : list_(list) {}

  // The longest prefix every name shares, so that the keys hold the bytes that tell names apart.
  void find_depth() {
    std::string_view first = list_.name(0);
    std::size_t common = first.size();
    for (std::size_t i = 1; i < list_.count && common > 0; ++i) {
      const std::string_view n = list_.name(i);
      std::size_t k = 0;
      const std::size_t most = std::min(common, n.size());
      while (k < most && n[k] == first[k]) ++k;
      common = k;
    }
    depth_ = common;
  }

  SortKey key_of(std::uint32_t offset) const {
    const char* p = record_at(list_, offset);
    return {key_at(record_name(p), depth_), offset};
  }

  bool less(const SortKey& a, const SortKey& b) const {
    if (a.key != b.key) return a.key < b.key;
    return compare_records(record_at(list_, a.offset), record_at(list_, b.offset)) < 0;
  }

  // Sorts offsets[0, n) through keys (room for n).
  void sort_keys(std::uint32_t* offsets, std::size_t n, std::vector<SortKey>& keys) const {
    keys.resize(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(offsets[i]);
    std::sort(keys.begin(), keys.end(),
              [this](const SortKey& a, const SortKey& b) { return less(a, b); });
    for (std::size_t i = 0; i < n; ++i) offsets[i] = keys[i].offset;
  }

  std::size_t depth_ = 0;

 private:
  const EntryList& list_;
};

// Lists of this many records or fewer are sorted in one piece; a bigger one is cut into
// buckets by splitters from a sample, which the threads sort side by side.
constexpr std::size_t kOnePiece = 1 << 15;
constexpr std::size_t kBuckets = 1024;
constexpr std::size_t kSample = 8 * kBuckets;
constexpr std::size_t kRanges = 64;  // pieces of the counting and scattering passes

// Runs piece, keeping a memory failure for the owner to meet once every piece is done: a piece
// never throws.
template <typename Piece>
auto guarded(std::atomic<bool>& out_of_memory, Piece piece) {
  return [&out_of_memory, piece](std::size_t k) {
    try {
      piece(k);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true, std::memory_order_release);
    }
  };
}

void sort_list(EntryList& list, Crew* crew) {
  if (list.count < 2) return;
  Sorter sorter(list);
  sorter.find_depth();
  if (list.count <= kOnePiece || !crew || !crew->has_workers()) {
    std::vector<SortKey> keys;
    sorter.sort_keys(list.order, list.count, keys);
    return;
  }
  const std::size_t n = list.count;
  // Splitters: every kSample / kBuckets-th key of a sorted sample spread over the list.
  std::vector<SortKey> sample(kSample);
  for (std::size_t k = 0; k < kSample; ++k) sample[k] = sorter.key_of(list.order[k * n / kSample]);
  auto less = [&sorter](const SortKey& a, const SortKey& b) { return sorter.less(a, b); };
  std::sort(sample.begin(), sample.end(), less);
  std::vector<SortKey> splitters;
  for (std::size_t b = 1; b < kBuckets; ++b) splitters.push_back(sample[b * kSample / kBuckets]);
  // Each record's bucket, counted per range of the list; then each range scatters its records
  // to their buckets' places in a second array.
  std::vector<std::uint16_t> bucket(n);
  std::vector<std::uint32_t> counts(kRanges * kBuckets, 0);
  auto range = [n](std::size_t r) { return std::pair{r * n / kRanges, (r + 1) * n / kRanges}; };
  std::atomic<bool> out_of_memory{false};
  Job count_job(guarded(out_of_memory, [&](std::size_t r) {
    auto [begin, end] = range(r);
    std::uint32_t* mine = &counts[r * kBuckets];
    for (std::size_t i = begin; i < end; ++i) {
      const SortKey key = sorter.key_of(list.order[i]);
      const std::size_t b = static_cast<std::size_t>(
          std::upper_bound(splitters.begin(), splitters.end(), key, less) - splitters.begin());
      bucket[i] = static_cast<std::uint16_t>(b);
      ++mine[b];
    }
  }));
  crew->publish(count_job, kRanges);
  crew->finish(count_job);
  if (out_of_memory.load(std::memory_order_acquire)) throw std::bad_alloc();
  // starts[r * kBuckets + b]: where range r's first record of bucket b goes.
  std::vector<std::uint32_t> bucket_start(kBuckets + 1, 0);
  {
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      bucket_start[b] = at;
      for (std::size_t r = 0; r < kRanges; ++r) {
        const std::uint32_t c = counts[r * kBuckets + b];
        counts[r * kBuckets + b] = at;
        at += c;
      }
    }
    bucket_start[kBuckets] = at;
  }
  std::vector<std::uint32_t> scattered(n);
  Job scatter_job([&](std::size_t r) {
    auto [begin, end] = range(r);
    std::uint32_t* next = &counts[r * kBuckets];
    for (std::size_t i = begin; i < end; ++i) scattered[next[bucket[i]]++] = list.order[i];
  });
  crew->publish(scatter_job, kRanges);
  crew->finish(scatter_job);
  std::vector<std::uint16_t>().swap(bucket);
  Job sort_job(guarded(out_of_memory, [&](std::size_t b) {
    const std::uint32_t begin = bucket_start[b], end = bucket_start[b + 1];
    std::vector<SortKey> keys;
    sorter.sort_keys(&scattered[begin], end - begin, keys);
    std::memcpy(list.order + begin, &scattered[begin], (end - begin) * sizeof(std::uint32_t));
  }));
  crew->publish(sort_job, kBuckets);
  crew->finish(sort_job);
  if (out_of_memory.load(std::memory_order_acquire)) throw std::bad_alloc();
}

// --- reading --------------------------------------------------------------------------------

// Names of one batch of a names-only listing, queried and encoded by one thread: each as its
// attribute byte, its bytes and a zero, and its place in the listing.
constexpr std::size_t kBatchNames = 1024;

struct NameBatch {
  std::string names;
  std::size_t first = 0;  // the listing's number of its first name
  std::size_t count = 0;
};

// A trouble and where in the listing it came, for telling in the listing's order.
struct PlacedTrouble {
  std::size_t place;
  ReadTrouble trouble;
};

// One directory's reading: what it keeps, the list it fills (under a mutex, since batches are
// appended from several threads) and what it met.
class Reading {
 public:
  Reading(WalkHost& host, const Rules& rules, const Directory& dir, const ReadChoices& choices,
          EntryList& list, Crew* crew)
      : host_(host),
        rules_(rules),
        dir_(dir),
        choices_(choices),
        list_(list),
        crew_(crew),
        mask_(choices.links ? kSearchMask | kAttrLink : kSearchMask) {}

  // A batch still with the workers is waited for on every way out.
  ~Reading() {
    if (job_) crew_->finish(*job_);
  }

  std::uint8_t mask() const { return mask_; }
  bool stopped() const { return stop_.load(std::memory_order_acquire); }

  // Takes one entry of the listing, its number place. found is changed.
  void take(FindRecord& found, std::size_t place, TimeStampCache& times) {
    if (found.status_later) {
      if (is_dot_or_dot_dot(found.name)) return;
      if (choices_.patterns && !matches_pattern_list(rules_, found.name, *choices_.patterns))
        return;
      add_name(found, place);
      return;
    }
    keep(found, place, times, scratch_, inline_records_, inline_starts_, inline_troubles_);
    if (inline_starts_.size() >= kBatchNames) flush_inline();
  }

  // The listing has ended (with error, when it failed): the rest is queried and appended.
  void end(HostError& error, std::size_t place) {
    // The names of a directory that never filled a batch are queried here: a job for them
    // would cost more than the queries.
    if (!current_.names.empty()) {
      if (job_)
        publish_batch();
      else
        query_here();
    }
    if (job_) crew_->finish(*job_);
    if (out_of_memory_.load(std::memory_order_acquire)) throw std::bad_alloc();
    flush_inline();
    if (error.failure != Failure::None)
      troubles_.push_back({place, ReadTrouble{std::string(), std::move(error)}});
  }

  // What was read: the failure's message or null, and the troubles in the listing's order.
  const char* finish(std::vector<ReadTrouble>& troubles) {
    std::stable_sort(
        troubles_.begin(), troubles_.end(),
        [](const PlacedTrouble& a, const PlacedTrouble& b) { return a.place < b.place; });
    for (PlacedTrouble& t : troubles_) troubles.push_back(std::move(t.trouble));
    return failure_;
  }

 private:
  static bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

  void add_name(const FindRecord& found, std::size_t place) {
    if (current_.names.empty()) {
      current_.first = place;
      current_.names.reserve(256);
    }
    current_.names += static_cast<char>(found.attributes);
    current_.names += found.name;
    current_.names += '\0';
    if (++current_.count == kBatchNames) publish_batch();
  }

  // Hands the current batch to the threads (or queries it here); the enumerating thread runs
  // batches itself while many wait, so that names never pile up far ahead of their queries.
  void publish_batch() {
    if (!crew_ || !crew_->has_workers()) {
      query_here();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(std::make_unique<NameBatch>(std::move(current_)));
    }
    current_ = NameBatch{};
    if (!job_) job_ = std::make_unique<Job>([this](std::size_t k) { run_batch(k); });
    crew_->publish(*job_, batches_.size());
    while (job_->waiting() > 2 * static_cast<std::size_t>(crew_->started()) + 2 &&
           crew_->help(*job_)) {
    }
  }

  // Queries the current batch on this thread.
  void query_here() {
    NameBatch batch = std::move(current_);
    current_ = NameBatch{};
    query_batch(batch);
  }

  // A batch run by any thread; a memory failure is kept for the enumerating thread to meet.
  void run_batch(std::size_t k) {
    try {
      std::unique_ptr<NameBatch> batch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        batch = std::move(batches_[k]);
      }
      query_batch(*batch);
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true, std::memory_order_release);
      stop_.store(true, std::memory_order_release);
    }
  }

  // Queries each name of batch and keeps what the choices keep.
  void query_batch(NameBatch& batch) {
    TimeStampCache times;
    FindRecord found;
    std::string records;
    std::vector<std::uint32_t> starts;
    std::vector<PlacedTrouble> troubles;
    Scratch scratch;
    // Room for the batch's records at once (a name and some 20 bytes each, the name twice when
    // it is shown otherwise), not grown record by record.
    records.reserve(batch.names.size() + batch.count * 24);
    starts.reserve(batch.count);
    const char* p = batch.names.data();
    for (std::size_t k = 0; k < batch.count && !stopped(); ++k) {
      const std::uint8_t attributes = static_cast<std::uint8_t>(*p++);
      const std::size_t length = std::strlen(p);
      found.name.assign(p, length);
      p += length + 1;
      try {
        if (host_.query_entry(dir_, found.name, mask_, found) == Query::Gone) continue;
      } catch (const std::bad_alloc&) {
        set_error(found, Failure::Memory);
      }
      found.attributes |= attributes & kAttrHidden;
      keep(found, batch.first + k, times, scratch, records, starts, troubles);
    }
    append(records, starts, troubles);
  }

  static void set_error(FindRecord& found, Failure failure) {
    found.error.failure = failure;
    found.error.reason = "Cannot allocate memory";
  }

  // The calling thread's room for a name's forms, reused from entry to entry.
  struct Scratch {
    std::string shown, folded;
  };

  // Encodes found unless the choices leave it out; an entry without its status goes to
  // troubles instead.
  void keep(FindRecord& found, std::size_t place, TimeStampCache& times, Scratch& scratch,
            std::string& records, std::vector<std::uint32_t>& starts,
            std::vector<PlacedTrouble>& troubles) {
    if (is_dot_or_dot_dot(found.name)) return;
    if (choices_.patterns && !matches_pattern_list(rules_, found.name, *choices_.patterns)) return;
    const bool failed = found.error.failure != Failure::None;
    // An entry without its status is of no known kind: the filter judges it as a file.
    if (choices_.filter && !choices_.filter->keeps(rules_, choices_.below, found.name,
                                                   !failed && (found.attributes & kAttrDirectory)))
      return;
    if (failed) {
      if (!rules_.keep_case) to_lowercase(rules_, found.name);
      if (is_resource_failure(found.error.failure)) stop_.store(true, std::memory_order_release);
      troubles.push_back({place, ReadTrouble{found.name, found.error}});
      return;
    }
    if (found.attributes & kAttrVolume) return;
    std::string& shown = scratch.shown;
    std::string& folded = scratch.folded;
    shown.clear();
    if (rules_.keep_case) shown = found.name;
    folded = found.name;
    to_lowercase(rules_, folded);
    if (shown == folded) shown.clear();
    const std::int64_t time =
        found.has_full_time ? found.full_time
                            : time_stamp_from_packed(host_, times, found.dos_time, found.dos_date);
    starts.push_back(static_cast<std::uint32_t>(records.size()));
    encode(records, found, folded, shown, time, choices_.file_ids);
  }

  void flush_inline() {
    append(inline_records_, inline_starts_, inline_troubles_);
    inline_records_.clear();
    inline_starts_.clear();
    inline_troubles_.clear();
  }

  void append(const std::string& records, const std::vector<std::uint32_t>& starts,
              std::vector<PlacedTrouble>& troubles) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (PlacedTrouble& t : troubles) troubles_.push_back(std::move(t));
    if (failure_) return;
    if (const char* failure = append_records(host_, list_, records, starts)) {
      failure_ = failure;
      stop_.store(true, std::memory_order_release);
    }
  }

  WalkHost& host_;
  const Rules& rules_;
  const Directory& dir_;
  const ReadChoices& choices_;
  EntryList& list_;
  Crew* crew_;
  const std::uint8_t mask_;
  std::atomic<bool> stop_{false};           // memory or a resource ran out: the reading ends
  std::atomic<bool> out_of_memory_{false};  // a batch met std::bad_alloc
  std::mutex mutex_;                        // the list, troubles_, failure_ and batches_
  const char* failure_ = nullptr;
  std::vector<PlacedTrouble> troubles_;
  std::vector<std::unique_ptr<NameBatch>> batches_;
  std::unique_ptr<Job> job_;
  NameBatch current_;
  // Entries the listing gave whole, encoded on the enumerating thread.
  std::string inline_records_;
  std::vector<std::uint32_t> inline_starts_;
  std::vector<PlacedTrouble> inline_troubles_;
  Scratch scratch_;  // the enumerating thread's
};

}  // namespace

const char* read_directory(WalkHost& host, const Rules& rules, TimeStampCache& times,
                           const Directory* dir, const ReadChoices& choices, EntryList& list,
                           std::vector<ReadTrouble>& troubles, Crew* crew) {
  list.count = 0;
  if (!dir) return nullptr;
  Reading reading(host, rules, *dir, choices, list, crew);
  FindRecord found;
  HostError error;
  std::size_t place = 0;
  std::unique_ptr<Search> search = host.list_names(*dir, reading.mask(), found, &error);
  if (search) {
    do {
      reading.take(found, place++, times);
      if (reading.stopped()) break;
    } while (host.find_next(*search, found, &error));
    search.reset();
  }
  reading.end(error, place);
  if (const char* failure = reading.finish(troubles)) return failure;
  if (starved(troubles)) return nullptr;
  sort_list(list, crew);
  return nullptr;
}

const char* list_records(WalkHost& host, const Rules& rules, TimeStampCache& times,
                         std::vector<FindRecord>& records, const ReadChoices& choices,
                         EntryList& list, std::vector<ReadTrouble>& troubles) {
  list.count = 0;
  // Records that hold their status are never queried: the directory is never asked for.
  static const Directory kNoDirectory;
  Reading reading(host, rules, kNoDirectory, choices, list, nullptr);
  std::size_t place = 0;
  for (FindRecord& found : records) {
    found.status_later = false;
    reading.take(found, place++, times);
    if (reading.stopped()) break;
  }
  HostError none;
  reading.end(none, place);
  if (const char* failure = reading.finish(troubles)) return failure;
  if (starved(troubles)) return nullptr;
  sort_list(list, nullptr);
  return nullptr;
}

}  // namespace tavorin
