/*
 * Builds pairs of directory trees from a seed and writes them to disk or into a fake host for
 * tests to compare. A profile sets the mix of differences, the names and the sizes. From it the
 * generator recursively draws a plan: a flat list of entries to create, and a list of pairs saying
 * what kind of difference each name got. All choices come from one random stream, so an added or
 * removed draw changes everything after it for the same seed. Both plant functions walk the
 * entries in order, relying on each directory coming before its contents.
 */
#include "tests/trees.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "host/calendar.h"
#include "host/testing/fake_host.h"
#include "tests/e2e_support.h"

namespace trees {

// Counts names of the kind as finally made: a Large drawn after the allowance ran out counts as
// Alike. What lies inside a one-sided directory has no pair, so it is not counted.
int Plan::count(Kind kind) const {
  int n = 0;
  for (const Pair& p : pairs) n += p.kind == kind;
  return n;
}

// Counts file entries, not pairs: an Alike pair adds two, as do the two names of a OneFile pair
// and the two targets written for FileLinks.
int Plan::files() const {
  int n = 0;
  for (const Entry& e : entries) n += e.type == Type::File;
  return n;
}

// The mix includes links, so it can only be planted on disk; the fake host's plant throws on them.
// Data and data are separate names here, which needs a file system that tells case apart.
Profile hostile_profile() {
  Profile p;
  p.weights = {{Kind::Alike, 2},       {Kind::BytesDiffer, 1},   {Kind::SizesDiffer, 1},
               {Kind::TimesDiffer, 1}, {Kind::FileOneSide, 1},   {Kind::DirOneSide, 1},
               {Kind::Special, 1},     {Kind::OneFile, 1},       {Kind::FileLinks, 1},
               {Kind::LinkUp, 1},      {Kind::FileBesideDir, 1}, {Kind::Large, 1},
               {Kind::Dir, 3}};
  p.min_dirs = 1;
  p.stems = {"notes", "a b",      "café",      "日本",  "x", "Data",
             "data",  "\xff\xfe", "tab\there", "-lead", "z"};
  return p;
}

Profile diff_profile() {
  Profile p;
  p.weights = {{Kind::Alike, 64},       {Kind::BytesDiffer, 10}, {Kind::SizesDiffer, 10},
               {Kind::FileOneSide, 12}, {Kind::DirOneSide, 4},   {Kind::Dir, 3}};
  p.min_entries = 8;
  p.max_entries = 18;
  p.min_dirs = 2;
  p.large_files = 0;
  p.stems = {"notes", "read me", "data",  "café",     "日本語", "über", "naïve", "Report", "report",
             "a b",   "x",       "ñandú", "log file", "résumé", "文書", "Zeta",  "mañana"};
  p.separators = {" ", "_"};
  p.tails = {"", ".txt", ".c", ".h", " old", ".md", ""};
  // Wider names are drawn again: "log file" with "_59" and ".txt" takes 15 columns and is
  // rejected.
  p.max_columns = 12;
  return p;
}

Profile fake_profile(bool fold_case, bool double_byte, int large) {
  Profile p;
  // FileLinks and LinkUp are left out because planting a symlink in the fake host throws.
  p.weights = {{Kind::Alike, 2},       {Kind::BytesDiffer, 1}, {Kind::SizesDiffer, 1},
               {Kind::TimesDiffer, 1}, {Kind::FileOneSide, 1}, {Kind::DirOneSide, 1},
               {Kind::Special, 1},     {Kind::OneFile, 1},     {Kind::FileBesideDir, 1},
               {Kind::Large, 1},       {Kind::Dir, 3}};
  p.min_entries = 1;
  p.max_entries = 10;
  p.min_dirs = 1;
  p.large_files = large;
  p.stems = {"Read", "main", "DATA", "x", "Lib", "zeta", "a_b"};
  p.fold_case = fold_case;
  p.double_byte = double_byte;
  return p;
}

namespace {

class Generator {
 public:
  // Keeps a reference to the profile, which must outlive the generator. A total weight of zero is
  // refused, since kind() would otherwise take a remainder by zero.
  Generator(const Profile& profile, unsigned seed)
      : profile_(profile), rng_(seed), large_left_(profile.large_files) {
    for (const auto& [kind, weight] : profile.weights) total_weight_ += weight;
    if (total_weight_ <= 0) throw std::invalid_argument("a profile without kinds");
  }

  // Moves the plan out, so a generator is good for one call.
  Plan plan() {
    fill("", profile_.depth);
    return std::move(plan_);
  }

 private:
  // A number from 0 to n - 1; n must not be 0, so the profile's lists of stems, separators and
  // tails must not be empty.
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  // Weighted choice: weights are subtracted from r until it falls below zero. With Alike at 2 and
  // BytesDiffer at 1 in front, r of 0 or 1 gives Alike, and 2 gives BytesDiffer.
  Kind kind() {
    int r = static_cast<int>(pick(static_cast<unsigned>(total_weight_)));
    for (const auto& [kind, weight] : profile_.weights)
      if ((r -= weight) < 0) return kind;
    return profile_.weights.back().first;
  }

  // Draws until a name is narrow enough and new to the directory. It has no limit on attempts, so
  // a profile must offer clearly more distinct names than a directory may need.
  std::string name(std::set<std::string>& taken) {
    for (;;) {
      std::string n = profile_.stems[pick(static_cast<unsigned>(profile_.stems.size()))];
      if (pick(3) != 0) {
        n += profile_.separators[pick(static_cast<unsigned>(profile_.separators.size()))];
        n += std::to_string(pick(60));
      }
      if (profile_.double_byte && pick(4) == 0) n += "\x83\x41";
      n += profile_.tails[pick(static_cast<unsigned>(profile_.tails.size()))];
      if (profile_.max_columns && e2e::columns(n) > profile_.max_columns) continue;
      if (take(taken, n)) return n;
    }
  }

  // Adds n to the names of a directory; false when it is there already.
  bool take(std::set<std::string>& taken, const std::string& n) const {
    // Folding covers ASCII letters only: with fold_case, Read and READ share the key READ and the
    // second is refused. The name itself keeps its case.
    std::string key = n;
    if (profile_.fold_case)
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return taken.insert(key).second;
  }

  // Each draw gives four bytes, lowest first; a size of 6 takes two draws and uses half of the
  // second. Size 0 draws nothing.
  std::string bytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; i += 4)
      for (std::uint32_t r = rng_(), k = 0; k < 4 && i + k < size; ++k, r >>= 8)
        s[i + k] = static_cast<char>(r & 0xFF);
    return s;
  }

  // Calendar seconds in 2-second steps, over some 3 years from September 2020.
  std::int64_t time() { return 1600000000 + 2 * std::int64_t{pick(50000000)}; }

  void add(Side side, const std::string& path, Type type, std::string data, std::int64_t mtime,
           int same_file = 0) {
    plan_.entries.push_back({side, path, type, std::move(data), mtime, same_file});
  }
  void file(Side side, const std::string& path, std::string data, std::int64_t mtime) {
    add(side, path, Type::File, std::move(data), mtime);
  }
  void dir(Side side, const std::string& path, std::int64_t mtime) {
    add(side, path, Type::Dir, "", mtime);
  }
  Side either() { return pick(2) ? Side::B : Side::A; }

  // The names of the directory pair at rel ("" for the top pair, else "x/y/"), and below it
  // depth more levels of directory pairs.
  void fill(const std::string& rel, int depth) {
    std::set<std::string> taken;
    // The range includes both ends: 8 and 18 give a spread of 11, so 8 to 18 names.
    const unsigned spread = static_cast<unsigned>(profile_.max_entries - profile_.min_entries + 1);
    const int entries = profile_.min_entries + static_cast<int>(pick(spread));
    for (int e = 0; e < entries; ++e) {
      const std::string n = name(taken);
      make(kind(), rel, n, depth, taken);
    }
    // These come on top of the random names, so every level above the last has at least min_dirs
    // directory pairs. At depth 0 none are added, and directories drawn there stay empty, which
    // ends the recursion.
    for (int d = 0; depth > 0 && d < profile_.min_dirs; ++d)
      make(Kind::Dir, rel, name(taken), depth, taken);
  }

  // A directory on one side only, with up to four files and maybe one more such level.
  void one_sided_dir(Side side, const std::string& path, int level) {
    dir(side, path, time());
    std::set<std::string> taken;
    for (unsigned i = 0, n = pick(5); i < n; ++i)
      file(side, path + "/" + name(taken), bytes(pick(300)), time());
    // Levels 0, 1 and 2 are possible, so at most three directories are nested.
    if (level < 2 && pick(2)) one_sided_dir(side, path + "/" + name(taken), level + 1);
  }

  void make(Kind kind, const std::string& rel, const std::string& n, int depth,
            std::set<std::string>& taken) {
    const std::string path = rel + n;
    const std::int64_t t = time();
    // Done before the pair is built, so that the plan records the kind really made.
    if (kind == Kind::Large && large_left_ == 0) kind = Kind::Alike;
    Pair pair{kind, path};
    switch (kind) {
      case Kind::Alike: {
        const std::string data = bytes(pick(4000));
        file(Side::A, path, data, t);
        file(Side::B, path, data, t);
        break;
      }
      case Kind::BytesDiffer: {
        // At least one byte, so that there is one to change; flipping a bit below keeps the size
        // and always alters that byte.
        std::string data = bytes(1 + pick(4000));
        file(Side::A, path, data, t);
        data[pick(static_cast<unsigned>(data.size()))] ^= 0x20;
        file(Side::B, path, data, pick(2) ? t : time());
        break;
      }
      case Kind::SizesDiffer: {
        // The shorter content is a prefix of the longer, which has 1 to 100 bytes more, so the two
        // agree up to where the shorter ends.
        std::string shorter = bytes(pick(2500)), longer = shorter + bytes(1 + pick(100));
        if (pick(2)) std::swap(shorter, longer);
        file(Side::A, path, shorter, t);
        file(Side::B, path, longer, pick(2) ? t : time());
        break;
      }
      case Kind::TimesDiffer: {
        const std::string data = bytes(pick(300));
        file(Side::A, path, data, t);
        // One second or one minute later. Because t is even, the one-second difference disappears
        // in the fake host's 2-second times: seconds 40 and 41 are both stored as 20.
        file(Side::B, path, data, t + (pick(2) ? 1 : 60));
        break;
      }
      case Kind::FileOneSide:
        pair.side = either();
        file(pair.side, path, bytes(pick(300)), t);
        break;
      case Kind::DirOneSide:
        pair.side = either();
        one_sided_dir(pair.side, path, 0);
        break;
      case Kind::Special:
        add(Side::A, path, Type::Fifo, "", t);
        add(Side::B, path, pick(2) ? Type::Fifo : Type::File, "", t);
        break;
      case Kind::OneFile: {
        const std::string data = bytes(pick(100));
        // Numbers start at 1, as 0 marks an entry that shares its file with no other.
        ++same_files_;
        add(Side::A, path, Type::File, data, t, same_files_);
        add(Side::B, path, Type::File, data, t, same_files_);
        break;
      }
      case Kind::FileLinks: {
        const std::string target = n + ".t";
        // Reserves the target's name, so that no later name in this directory can land on it.
        take(taken, target);
        file(Side::A, rel + target, "target", t);
        file(Side::B, rel + target, "target", t);
        add(Side::A, path, Type::Symlink, target, t);
        add(Side::B, path, Type::Symlink, pick(2) ? target : "nowhere", t);
        break;
      }
      case Kind::LinkUp:
        // The link resolves from the directory holding it. At the top ".." would leave A for the
        // root that holds both sides, so "." is used; lower down, ".." stays within A.
        add(Side::A, path, Type::Symlink, rel.empty() ? "." : "..", t);
        dir(Side::B, path, t);
        break;
      case Kind::FileBesideDir:
        file(Side::A, path, "", t);
        dir(Side::B, path, t);
        break;
      case Kind::Large: {
        --large_left_;
        // One random block is repeated to fill the megabyte or more, which saves drawing it all.
        const std::string block = bytes(4096);
        const std::size_t size = (1 << 20) + pick(65536);
        std::string data;
        while (data.size() < size) data += block;
        data.resize(size);
        file(Side::A, path, data, t);
        // Half of the pairs differ in the last byte alone, with equal size and time, so a
        // front-to-back comparison finds it only at the very end.
        if (pick(2)) data.back() ^= 1;
        file(Side::B, path, data, t);
        break;
      }
      case Kind::Dir:
        dir(Side::A, path, t);
        dir(Side::B, path, t);
        // The directory entries are already in the plan by now, ahead of their contents.
        if (depth > 0) fill(path + "/", depth - 1);
        break;
    }
    // Pushed after any recursion, so a directory's pair follows the pairs inside it, the reverse
    // of the order of entries.
    plan_.pairs.push_back(pair);
  }

  const Profile& profile_;
  std::mt19937 rng_;
  int total_weight_ = 0;
  // Shared by the whole tree, not renewed for each directory.
  int large_left_;
  int same_files_ = 0;
  Plan plan_;
};

}  // namespace

Plan generate(const Profile& profile, unsigned seed) { return Generator(profile, seed).plan(); }

// Expects a root without earlier trees: link and mkfifo fail on a name that exists, and that
// throws.
void plant(const Plan& plan, const std::string& root) {
  e2e::make_dirs(root + "/A");
  e2e::make_dirs(root + "/B");
  std::map<int, std::string> first_of;  // where each same-file number was written
  for (const Entry& e : plan.entries) {
    const std::string path = root + (e.side == Side::A ? "/A/" : "/B/") + e.path;
    switch (e.type) {
      case Type::File:
        // The second name becomes a hard link to the first, so it shares content and time and
        // needs no time of its own.
        if (e.same_file && first_of.count(e.same_file)) {
          if (link(first_of[e.same_file].c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot link " + path);
        } else {
          e2e::file_at(path, e.data, e.mtime);
          if (e.same_file) first_of[e.same_file] = path;
        }
        break;
      case Type::Dir: e2e::make_dirs(path); break;
      case Type::Fifo:
        if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make FIFO " + path);
        e2e::set_mtime(path, e.mtime);
        break;
      case Type::Symlink: e2e::symlink_at(e.data, path, e.mtime); break;
    }
  }
  // Directory times last: what was made inside a directory changed its time.
  for (const Entry& e : plan.entries)
    if (e.type == Type::Dir)
      e2e::set_mtime(root + (e.side == Side::A ? "/A/" : "/B/") + e.path, e.mtime);
}

void plant(const Plan& plan, tavorin::FakeHost& host, const std::string& root1,
           const std::string& root2) {
  host.add_dir(root1);
  host.add_dir(root2);
  for (const Entry& e : plan.entries) {
    const std::string path = (e.side == Side::A ? root1 : root2) + "/" + e.path;
    const tavorin::LocalTime t = tavorin::utc_fields(e.mtime);
    // Packs the DOS time and date words. For Nov 14 2023 22:13:20 the time is 10 + 13 * 32 + 22 *
    // 2048 = 45482, and the date is 14 + 11 * 32 + 43 * 512 = 22382.
    const auto time = static_cast<std::uint16_t>(t.second / 2 | t.minute << 5 | t.hour << 11);
    const auto date = static_cast<std::uint16_t>(t.day | (t.month + 1) << 5 | (t.year - 80) << 9);
    switch (e.type) {
      case Type::File:
        host.add_file(path, e.data, 0, time, date);
        // Both sides of a OneFile pair get the same id, which stands in for the hard link made on
        // disk.
        if (e.same_file)
          host.set_id(path,
                      tavorin::FileId{7, 1000 + static_cast<std::uint64_t>(e.same_file), true});
        break;
      case Type::Dir: host.add_dir(path, tavorin::kAttrDirectory, time, date); break;
      case Type::Fifo: host.add_file(path, "", tavorin::kAttrSpecial, time, date); break;
      case Type::Symlink: throw std::invalid_argument("the fake host holds no links: " + path);
    }
  }
}

}  // namespace trees
