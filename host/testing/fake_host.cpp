/*
 * Keeps a whole host in memory: a file tree, handles, a terminal, an environment, programs and a
 * heap. key_of turns a path into a normalized key, nodes_ maps that key to a Node, and directories
 * list their children's keys. Handles lead to shared OpenFile records, looked up under
 * handles_mutex_. Output text waits in pending_ until flush_output sends it to wherever handle 1
 * leads, so starting a program, redirecting and exiting flush first. Services that can be made to
 * fail ask take_fault, which counts their calls and fails those chosen through fail.
 */
#include "host/testing/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/calendar.h"
#include "host/dos_pattern.h"
#include "host/errors.h"

namespace tavorin {

struct FakeHost::Node {
  bool directory = false;
  std::uint8_t attributes = 0;
  std::uint16_t dos_time = 0;
  // In the DOS date format 0x21 is 1 January 1980: day 1 in the low five bits, month 1 above them,
  // and year 0, counted from 1980.
  std::uint16_t dos_date = 0x21;
  bool has_full_time = false;
  std::int64_t full_time = 0;
  // The length that reads and searches go by. It may exceed contents.size(): the bytes past
  // contents then read as zeros, so a very large file costs no memory.
  std::int64_t size = 0;
  std::string contents;
  std::string name;                   // last component as added
  std::vector<std::string> children;  // keys of the children, in the order they were added
  std::string volume_label;
  bool link = false;  // a symbolic link holding contents as its target
  std::uint64_t inode = 0;
  std::optional<FileId> id;  // set by set_id; else {1, inode, known}
  bool executable = false;
  int terminal = -1;  // 0, 1, 2: the terminal's input, output or error
  FileId identity() const { return id ? *id : FileId{1, inode, true}; }
};

namespace {

// A search of the fake, counted while it lasts (a search holds a descriptor on a POSIX host).
class FakeSearch : public Search {
 public:
  explicit FakeSearch(int& open) : open(open) { ++open; }
  ~FakeSearch() override { --open; }
  // Refers to the host's own counter, so a search must not outlive the host.
  int& open;
  // Filled when the search starts; entries added or deleted afterwards do not change it.
  std::vector<FindRecord> records;
  std::size_t next = 0;
  int fail_code = 0;  // not 0: the search fails past its records, for this reason
};

// Folds single-byte characters and copies double-byte ones whole. A second byte may have the value
// of a letter, and folding it would turn the character into another one.
std::string fold_name(const Rules& rules, std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = char_length(rules, s.substr(i));
    if (n == 1)
      out += fold_char(rules, s[i]);
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// True when name holds a separator of its own (not the second byte of a double-byte character).
bool holds_separator(const Rules& rules, std::string_view name) {
  for (std::size_t i = 0, n; i < name.size(); i += n) {
    n = char_length(rules, name.substr(i));
    if (n == 1 && is_separator(rules, name[i])) return true;
  }
  return false;
}

// A letter and a colon, under rules that have drives: c:x has one, 1:x has none.
bool has_drive(const Rules& rules, std::string_view p) {
  return rules.drives && p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

}  // namespace

FakeHost::FakeHost(const Rules& rules)
    : switch_character(rules.switch_char_default), rules_(rules) {
  // Handles 0, 1 and 2 start on the terminal. Its nodes are not in nodes_, so no path leads to
  // them, and terminal_ keeps its own references, by which a redirected handle can later be told
  // from an untouched one.
  for (int h = 0; h < 3; ++h) {
    auto node = std::make_shared<Node>();
    node->terminal = h;
    terminal_[h] = std::make_shared<OpenFile>();
    terminal_[h]->node = std::move(node);
    terminal_[h]->append = h > 0;
    handles_[h] = terminal_[h];
  }
  if (rules_.drives) {
    // Drives are numbered from 1 for A, so 3 is C. Without drives the one current directory is
    // kept under 0.
    cwd_[3] = "C:\\";
  } else {
    current_drive_ = 0;
    cwd_[0] = "/";
    argv = {"/usr/bin/tavorin"};
  }
}

FakeHost::~FakeHost() {
  // What is still in blocks_ was allocated and not released.
  for (void* b : blocks_) std::free(b);
}

// nth counts from the calls already made: after 4 calls, nth 1 sets at to 5, the very next call.
// With forever, the calls after that one fail as well.
void FakeHost::fail(Service service, int nth, bool forever, int code) {
  int i = static_cast<int>(service);
  faults_[i].at = calls_[i] + nth;
  faults_[i].forever = forever;
  faults_[i].code = code;
}

// The texts are fixed here, so expectations on them hold on any platform; the wording of strerror
// differs between C libraries.
std::string FakeHost::reason_of(int code) {
  switch (code) {
    case EACCES: return "Permission denied";
    case EIO: return "Input/output error";
    case EMFILE: return "Too many open files";
    case ENFILE: return "Too many open files in system";
    case ENOMEM: return "Cannot allocate memory";
    case ENOENT: return "No such file or directory";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    default: return "error " + std::to_string(code);
  }
}

// Returns true when the caller must fail now. The call is counted even when no fault is set,
// because fail reckons from that count. With at 5, call 5 fails alone, or calls 5, 6, 7 and on
// when forever is set; an at of 0 means no fault.
bool FakeHost::take_fault(Service service, HostError* error) {
  int i = static_cast<int>(service);
  int call = ++calls_[i];
  const Fault& f = faults_[i];
  if (f.at == 0) return false;
  if (!(f.forever ? call >= f.at : call == f.at)) return false;
  set_error(error, failure_of_errno(f.code), reason_of(f.code));
  return true;
}

// Directories, searches and handles above 2 share one limit, and 0 or less means none. With a
// limit of 3, one of each open uses it up and the next open is refused. open_handles locks
// handles_mutex_, which is not recursive, so this must not be called with the mutex held.
bool FakeHost::out_of_handles(HostError* error) const {
  if (handle_limit_ <= 0 || open_directories_ + open_searches_ + open_handles() < handle_limit_)
    return false;
  set_error(error, Failure::Handles, reason_of(EMFILE));
  return true;
}

bool FakeHost::refused(std::string_view path, HostError* error) {
  if (unreadable_.empty()) return false;
  const std::optional<std::string> key = key_of(path);
  if (!key) return false;
  auto it = unreadable_.find(*key);
  if (it == unreadable_.end() || it->second == 0) return false;
  set_error(error, failure_of_errno(it->second), reason_of(it->second));
  return true;
}

void FakeHost::set_unreadable(std::string_view path, int code) {
  existing(path);
  // A code of 0 stays in the map, and refused takes it as no refusal; that is how a path is made
  // readable again.
  unreadable_[*key_of(path)] = code;
}

// after is the number of records the search still gives before it fails; a code of 0 takes the
// failure away again.
void FakeHost::set_search_failure(std::string_view path, std::size_t after, int code) {
  existing(path);
  if (code == 0)
    search_failure_.erase(*key_of(path));
  else
    search_failure_[*key_of(path)] = {after, code};
}

void FakeHost::set_status_failure(std::string_view path, int code) {
  existing(path);
  status_failure_[*key_of(path)] = code;
}

// full_path must be absolute, with its drive where there are drives, since key_of cuts the first
// two characters off the stored text. The directory and its parents are made if they are missing.
void FakeHost::set_current_dir(int drive, std::string_view full_path) {
  cwd_[drive] = std::string(full_path);
  make_node(full_path, true);
}

// Collects the parts of the current directory, unless the path is absolute, and then those of the
// path; empty parts and . are dropped, and .. takes the last part off. From /1, the path ../2/./3
// gives /2/3. There is no key when .. climbs above the root or the drive has no current directory.
std::optional<std::string> FakeHost::key_of(std::string_view path) const {
  std::string rest(path);
  std::string key;
  std::vector<std::string> parts;  // as spelled: folded below, but in a directory keeping case
  auto split_into = [&](std::string_view text) -> bool {
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t j = i;
      // Steps by whole characters, so that a second byte equal to a separator does not split a
      // name.
      while (j < text.size() && !is_separator(rules_, text[j]))
        j += char_length(rules_, text.substr(j));
      std::string part(text.substr(i, j - i));
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(std::move(part));
      }
      i = j + 1;
    }
    return true;
  };
  if (rules_.drives) {
    int drive = current_drive_;
    if (has_drive(rules_, rest)) {
      // Setting bit 0x20 makes an ASCII capital small: C becomes c, and c - a + 1 is 3.
      drive = (rest[0] | 0x20) - 'a' + 1;
      rest = rest.substr(2);
    }
    key = std::string(1, static_cast<char>('a' + drive - 1)) + ":";
    // A path such as c:x starts from that drive's own current directory, whichever drive is
    // current. The substr(2) below drops the drive from the stored text.
    if (rest.empty() || !is_separator(rules_, rest[0])) {
      auto it = cwd_.find(drive);
      if (it == cwd_.end()) return std::nullopt;
      if (!split_into(std::string_view(it->second).substr(2))) return std::nullopt;
    }
  } else if (rest.empty() || rest[0] != '/') {
    if (!split_into(cwd_.at(0))) return std::nullopt;
  }
  if (!split_into(rest)) return std::nullopt;
  // A root's key ends in this slash, as in c:/, while the key of a deeper entry ends in its name,
  // as in c:/1. lookup, make_node and search recognize a root by it.
  key += "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Asked before the next slash is added, while key is still the key of the directory that holds
    // this part: that directory decides whether the part keeps its case.
    const bool exact = case_sensitive_.count(key) > 0;
    if (i > 0) key += "/";
    key += exact ? parts[i] : fold_name(rules_, parts[i]);
  }
  return key;
}

// The pointer belongs to nodes_ and is good until delete_file erases the entry.
FakeHost::Node* FakeHost::lookup(std::string_view path) {
  auto key = key_of(path);
  if (!key) return nullptr;
  auto it = nodes_.find(*key);
  if (it != nodes_.end()) return it->second.get();
  // Roots always exist: made when first looked at.
  if (key->back() == '/') {
    auto node = std::make_shared<Node>();
    node->directory = true;
    node->inode = nodes_.size() + 1;
    Node* raw = node.get();
    nodes_[*key] = std::move(node);
    return raw;
  }
  return nullptr;
}

// Shares ownership of the node, so a file opened through it can still be read and written by its
// handle after its name is deleted.
std::shared_ptr<FakeHost::Node> FakeHost::lookup_shared(std::string_view path) {
  if (!lookup(path)) return nullptr;
  return nodes_.at(*key_of(path));
}

// For entries that must be there: a misspelled path in a test's set-up throws instead of quietly
// setting nothing.
FakeHost::Node& FakeHost::existing(std::string_view path) {
  Node* n = lookup(path);
  if (!n) throw std::invalid_argument("fake host: no entry " + std::string(path));
  return *n;
}

// Gives the entry at path, making it and its missing parents. One already there comes back
// unchanged, whatever directory says. A parent made on the way is named after its folded key, so
// add a directory by itself first when its spelling matters. The recursion ends at a root, which
// lookup makes.
FakeHost::Node* FakeHost::make_node(std::string_view path, bool directory) {
  auto key = key_of(path);
  if (!key) return nullptr;
  auto it = nodes_.find(*key);
  if (it != nodes_.end()) return it->second.get();
  if (key->back() == '/') return lookup(path);
  std::size_t cut = key->rfind('/');
  // A root keeps its slash: the parent of c:/1 is c:/, while that of c:/1/2 is c:/1.
  std::string parent_key = key->substr(0, cut == key->find('/') ? cut + 1 : cut);
  // Parent: make it through its own key spelled as a path.
  Node* parent = make_node(parent_key, true);
  auto node = std::make_shared<Node>();
  node->directory = directory;
  node->attributes = directory ? kAttrDirectory : 0;
  node->inode = nodes_.size() + 100;
  // The last component: the last run of characters between separators (a drive's ':'
  // included), a double-byte character never taken for one.
  std::size_t start = 0, end = 0;
  bool after_separator = true;
  // start moves to each character that follows a separator, and end to just past the last
  // character that is none, so trailing separators fall away: a/bc/ gives start 2, end 4 and the
  // name bc.
  for (std::size_t i = 0, n; i < path.size(); i += n) {
    n = char_length(rules_, path.substr(i));
    const bool separates =
        n == 1 && (is_separator(rules_, path[i]) || (rules_.drives && path[i] == ':'));
    if (!separates) {
      if (after_separator) start = i;
      end = i + n;
    }
    after_separator = separates;
  }
  node->name = std::string(path.substr(start, end - start));
  Node* raw = node.get();
  nodes_[*key] = std::move(node);
  // The order of these keys is the order in which a search gives the entries.
  if (parent) parent->children.push_back(*key);
  return raw;
}

void FakeHost::add_dir(std::string_view path, std::uint8_t attributes, std::uint16_t dos_time,
                       std::uint16_t dos_date) {
  Node* n = make_node(path, true);
  n->attributes = attributes | kAttrDirectory;
  n->dos_time = dos_time;
  n->dos_date = dos_date;
}

// A second call for the same path replaces the bytes and details of the same node, so handles
// already open see the new contents. With contents ab and size 5, a read gives ab and three zero
// bytes.
void FakeHost::add_file(std::string_view path, std::string contents, std::uint8_t attributes,
                        std::uint16_t dos_time, std::uint16_t dos_date,
                        std::optional<std::int64_t> size) {
  Node* n = make_node(path, false);
  n->attributes = attributes;
  n->dos_time = dos_time;
  n->dos_date = dos_date;
  // Taken before contents is moved from in the next statement.
  n->size = size ? *size : static_cast<std::int64_t>(contents.size());
  n->contents = std::move(contents);
}

// Lookups do not follow a link: opened, it reads as a file that holds the target's text. A search
// reports it as a link when its mask has kAttrLink.
void FakeHost::add_link(std::string_view path, std::string_view target, std::uint16_t dos_time,
                        std::uint16_t dos_date) {
  add_file(path, std::string(target), 0, dos_time, dos_date);
  existing(path).link = true;
}

void FakeHost::add_volume_label(std::string_view dir, std::string_view label) {
  make_node(dir, true)->volume_label = std::string(label);
}

// Call this before adding names to the directory. Keys made earlier were folded, and key_of, which
// now keeps the case, may no longer find them. The directory's own name still follows its parent's
// rule.
void FakeHost::set_case_sensitive(std::string_view path) {
  make_node(path, true);
  case_sensitive_.insert(*key_of(path));
}

void FakeHost::set_full_time(std::string_view path, std::int64_t seconds) {
  Node& n = existing(path);
  n.has_full_time = true;
  n.full_time = seconds;
}

void FakeHost::set_id(std::string_view path, FileId id) { existing(path).id = id; }

void FakeHost::add_program(std::string_view path, Program program) {
  add_file(path, "program");
  set_executable(path);
  // An empty program is not stored; start_program then records the start and returns 0.
  if (program) programs_[*key_of(path)] = std::move(program);
}

void FakeHost::set_executable(std::string_view path, bool executable) {
  existing(path).executable = executable;
}

// Compares the open files themselves: a handle forced onto another of the terminal's streams, such
// as 1 onto the error stream, does not count as its own.
bool FakeHost::standard_handles_are_terminal() const {
  std::lock_guard<std::mutex> lock(handles_mutex_);
  for (int h = 0; h < 3; ++h) {
    auto it = handles_.find(h);
    if (it == handles_.end() || it->second != terminal_[h]) return false;
  }
  return true;
}

int FakeHost::open_handles() const {
  std::lock_guard<std::mutex> lock(handles_mutex_);
  int count = 0;
  for (const auto& entry : handles_) count += entry.first > 2;
  return count;
}

std::string FakeHost::read_all(int handle) {
  std::string text;
  char buffer[512];
  // A failed read ends the loop as the end of the file does, and the text read so far is returned.
  for (std::int64_t n; (n = read_file(handle, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void FakeHost::write_text(int handle, std::string_view text) {
  write_file(handle, text.data(), text.size());
}

bool FakeHost::has_file(std::string_view path) {
  Node* n = lookup(path);
  return n && !n->directory;
}

std::string FakeHost::contents(std::string_view path) {
  Node& n = existing(path);
  // Where size is larger than what is stored, substr stops at the stored bytes; the zeros a read
  // would give are not added.
  return n.contents.substr(0, static_cast<std::size_t>(n.size));
}

bool FakeHost::write_output(std::string_view text) {
  // A failure lasts: later writes are refused here, before take_fault, and so are not counted as
  // calls.
  if (failure_.failed) return false;
  if (take_fault(Service::WriteOutput)) {
    failure_ = {true, reader_gone_on_failure,
                reader_gone_on_failure ? "Broken pipe" : "No space left on device"};
    return false;
  }
  out.append(text);
  pending_.append(text);
  return true;
}

// What has been written goes to wherever handle 1 leads now.
bool FakeHost::flush_output() {
  ++flushes;
  // After a failure the text in pending_ stays there and does not reach handle 1.
  if (failure_.failed) return false;
  write_text(1, pending_);
  pending_.clear();
  return true;
}

bool FakeHost::file_status(std::string_view path, FileStatus& out) {
  if (take_fault(Service::FileStatus)) return false;
  if (path.find_first_of("?*") != std::string_view::npos) return false;
  // A bare drive is no entry here, though lookup would resolve c: to that drive's current
  // directory; exists does accept it.
  if (rules_.drives && path.size() == 2 && has_drive(rules_, path)) return false;
  Node* n = lookup(path);
  if (!n) return false;
  out.is_directory = n->directory;
  out.is_regular = !n->directory;
  out.size = n->directory ? 0 : n->size;
  out.id = n->identity();
  return true;
}

bool FakeHost::is_executable(std::string_view path) {
  Node* n = lookup(path);
  return n && !n->directory && n->executable;
}

bool FakeHost::exists(std::string_view path) {
  if (take_fault(Service::Exists)) return false;
  if (path.find_first_of("?*") != std::string_view::npos) return false;
  return lookup(path) != nullptr;
}

int FakeHost::current_drive() { return current_drive_; }

bool FakeHost::current_directory(int drive, std::string& out) {
  if (take_fault(Service::CurrentDirectory)) return false;
  auto it = cwd_.find(drive);
  if (it == cwd_.end()) return false;
  out = it->second;
  return true;
}

std::unique_ptr<Search> FakeHost::find_first(std::string_view pattern, std::uint8_t mask,
                                             FindRecord& out) {
  // Recorded before the fault is asked, so a search that is made to fail is listed too.
  searches.emplace_back(pattern);
  if (take_fault(Service::FindFirst)) return nullptr;
  // Splits off the directory: c:*.txt gives c: and *.txt, and a pattern without a directory is
  // searched for in the current one.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (is_separator(rules_, pattern[i]) || (rules_.drives && i == 1 && pattern[i] == ':'))
      cut = i + 1;
  const std::string dir(pattern.substr(0, cut));
  const std::string_view where = dir.empty() ? std::string_view(".") : std::string_view(dir);
  Node* d = lookup(where);
  if (!d || !d->directory) return nullptr;
  return search(*d, *key_of(where), pattern.substr(cut), mask, out, nullptr);
}

FindRecord FakeHost::record_of(const Node& c, const std::string& key, std::uint8_t mask) const {
  FindRecord r;
  r.name = c.name;
  // The entry is still listed, with its name and the reason, while the other fields keep their
  // defaults.
  if (auto failed = status_failure_.find(key); failed != status_failure_.end()) {
    set_error(&r.error, failure_of_errno(failed->second), reason_of(failed->second));
    return r;
  }
  r.attributes = c.attributes;
  r.dos_time = c.dos_time;
  r.dos_date = c.dos_date;
  r.has_full_time = c.has_full_time;
  r.full_time = c.full_time;
  r.size = c.directory ? 0 : c.size;
  r.id = c.identity();
  if (c.link && (mask & kAttrLink)) {
    r.attributes |= kAttrLink;
    r.link_target = c.contents;
  }
  return r;
}

// Gathers the records in advance: the volume label, then . and .. below a root, then the children
// in the order they were added. The name pattern is applied to the children alone. A null return
// with no reason set means that nothing matched.
std::unique_ptr<Search> FakeHost::search(const Node& d, const std::string& dir_key,
                                         std::string_view name_pattern, std::uint8_t mask,
                                         FindRecord& out, HostError* error, bool names) {
  const bool root = dir_key.back() == '/';
  // Counted as open from here; when null is returned below, its destructor takes the count back.
  auto search = std::make_unique<FakeSearch>(open_searches_);
  if (!d.volume_label.empty()) {
    FindRecord r;
    r.attributes = kAttrVolume;
    r.name = d.volume_label;
    search->records.push_back(r);
  }
  if (!root && (mask & kAttrDirectory)) {
    for (const char* dots : {".", ".."}) {
      FindRecord r;
      r.attributes = kAttrDirectory;
      r.name = dots;
      search->records.push_back(r);
    }
  }
  for (const std::string& key : d.children) {
    const Node& c = *nodes_.at(key);
    if (c.directory && !(mask & kAttrDirectory)) continue;
    // As in DOS, hidden and system entries are left out unless the mask asks for them.
    if ((c.attributes & kAttrHidden) && !(mask & kAttrHidden)) continue;
    if ((c.attributes & kAttrSystem) && !(mask & kAttrSystem)) continue;
    if (!dos_pattern_matches(rules_, name_pattern, c.name)) continue;
    // Gives the name alone; status_later says that the rest of the record has still to be asked
    // for, as query_entry does.
    if (names) {
      FindRecord r;
      r.name = c.name;
      r.status_later = true;
      search->records.push_back(std::move(r));
      continue;
    }
    search->records.push_back(record_of(c, key, mask));
  }
  // With a limit of 2, five records are cut to two and the third request fails. With 0 the search
  // fails at once, through the empty case below; with fewer records than the limit, it fails after
  // the last of them.
  if (auto failing = search_failure_.find(dir_key); failing != search_failure_.end()) {
    if (search->records.size() > failing->second.first)
      search->records.resize(failing->second.first);
    search->fail_code = failing->second.second;
  }
  if (search->records.empty()) {
    if (search->fail_code)
      set_error(error, failure_of_errno(search->fail_code), reason_of(search->fail_code));
    return nullptr;
  }
  out = search->records[0];
  // The first record has been handed out already, so find_next goes on from the second.
  search->next = 1;
  return search;
}

// A directory of the fake: its node and the path it was opened by, counted while open.
struct FakeHost::FakeDirectory : Directory {
  FakeDirectory(int& open, Node* node, std::string path)
      : open(open), node(node), path(std::move(path)) {
    ++open;
  }
  ~FakeDirectory() override { --open; }
  int& open;
  // A plain pointer is enough: delete_file, which erases nodes, refuses directories.
  Node* node;
  std::string path;
};

std::string FakeHost::join(const std::string& dir, std::string_view name) const {
  // The last character decides, so that a double-byte character's second byte is no separator.
  std::size_t last = 0;
  for (std::size_t i = 0; i < dir.size(); i += char_length(rules_, std::string_view(dir).substr(i)))
    last = i;
  const bool ends_in_separator =
      !dir.empty() && char_length(rules_, std::string_view(dir).substr(last)) == 1 &&
      (is_separator(rules_, dir[last]) || (rules_.drives && dir[last] == ':'));
  std::string path = dir;
  // A slash is added unless dir is empty or already ends in a separator or a drive's colon: /1 and
  // 2 give /1/2, while c: and x give c:x.
  if (!path.empty() && !ends_in_separator) path += '/';
  path.append(name);
  return path;
}

std::unique_ptr<Directory> FakeHost::open_directory(const Directory* parent, std::string_view name,
                                                    HostError* error) {
  // The fault is asked first, so the call is counted even when the handles have run out.
  if (take_fault(Service::OpenDirectory, error) || out_of_handles(error)) return nullptr;
  const std::string path =
      parent ? join(static_cast<const FakeDirectory*>(parent)->path, name) : std::string(name);
  if (parent && holds_separator(rules_, name)) {  // one component only
    set_error(error, Failure::Unreadable, reason_of(ENOENT));
    return nullptr;
  }
  Node* n = lookup(path);
  if (!n || !n->directory) {
    set_error(error, Failure::Unreadable, reason_of(n ? ENOTDIR : ENOENT));
    return nullptr;
  }
  if (refused(path, error)) return nullptr;
  return std::make_unique<FakeDirectory>(open_directories_, n, path);
}

std::unique_ptr<Search> FakeHost::find_first_in(const Directory& dir, std::string_view pattern,
                                                std::uint8_t mask, FindRecord& out,
                                                HostError* error) {
  // The cast is unchecked: dir must come from this host's open_directory.
  const auto& d = static_cast<const FakeDirectory&>(dir);
  searches.push_back(join(d.path, pattern));
  if (take_fault(Service::FindFirst, error) || out_of_handles(error)) return nullptr;
  return search(*d.node, *key_of(d.path), pattern, mask, out, error);
}

std::unique_ptr<Search> FakeHost::list_names(const Directory& dir, std::uint8_t mask,
                                             FindRecord& out, HostError* error) {
  // find_first_in lists the search and asks for the fault itself, so neither happens twice.
  if (!names_only) return find_first_in(dir, "*.*", mask, out, error);
  const auto& d = static_cast<const FakeDirectory&>(dir);
  searches.push_back(join(d.path, "*.*"));
  if (take_fault(Service::FindFirst, error) || out_of_handles(error)) return nullptr;
  return search(*d.node, *key_of(d.path), "*.*", mask, out, error, true);
}

Query FakeHost::query_entry(const Directory& dir, std::string_view name, std::uint8_t mask,
                            FindRecord& out) {
  // The caller's spelling of the name survives, even though the rest of the record is replaced and
  // the tree may spell it differently.
  const std::string kept = out.name;
  out = FindRecord{};
  out.name = kept;
  // A failed query is not Gone: the entry may well exist, so Found is returned with the reason in
  // the record.
  if (take_fault(Service::QueryEntry, &out.error)) return Query::Found;
  const std::string path = join(static_cast<const FakeDirectory&>(dir).path, name);
  const std::optional<std::string> key = key_of(path);
  auto it = key ? nodes_.find(*key) : nodes_.end();
  if (it == nodes_.end() || (it->second->directory && !(mask & kAttrDirectory))) return Query::Gone;
  out = record_of(*it->second, *key, mask);
  out.name = kept;
  return Query::Found;
}

int FakeHost::open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                           HostError* error) {
  return open_file(join(static_cast<const FakeDirectory&>(dir).path, name), mode, error);
}

bool FakeHost::find_next(Search& search, FindRecord& out, HostError* error) {
  if (take_fault(Service::FindNext, error)) return false;
  auto& s = static_cast<FakeSearch&>(search);
  // Each call past the end reports the same failure again; without a fail_code it is a plain end.
  if (s.next >= s.records.size()) {
    if (s.fail_code) set_error(error, failure_of_errno(s.fail_code), reason_of(s.fail_code));
    return false;
  }
  out = s.records[s.next++];
  return true;
}

// The fake's local time is UTC, computed without the C library.
std::optional<std::int64_t> FakeHost::make_time(const LocalTime& t) {
  if (take_fault(Service::MakeTime)) return std::nullopt;
  return utc_seconds(t);
}

std::optional<LocalTime> FakeHost::local_time(std::int64_t seconds) {
  if (take_fault(Service::LocalTime)) return std::nullopt;
  return utc_fields(seconds);
}

int FakeHost::open_file(std::string_view path, unsigned mode) {
  return open_file(path, mode, nullptr);
}

int FakeHost::open_file(std::string_view path, unsigned mode, HostError* error) {
  last_failure_ = "No such file or directory";
  if (take_fault(Service::Open, error) || out_of_handles(error)) return -1;
  opened.emplace_back(path);
  if (!lookup(path) && (mode & kOpenCreate)) {
    // A file is created only in a directory that exists.
    std::optional<std::string> key = key_of(path);
    if (!key || key->back() == '/') return -1;
    const std::size_t cut = key->rfind('/');
    const std::string parent = key->substr(0, cut == key->find('/') ? cut + 1 : cut);
    auto it = nodes_.find(parent);
    // A root counts as present even before its node is made. Without this check make_node would
    // quietly create the missing directories.
    const bool parent_is_dir =
        parent.back() == '/' || (it != nodes_.end() && it->second->directory);
    if (!parent_is_dir) return -1;
    make_node(path, false);
  }
  std::shared_ptr<Node> n = lookup_shared(path);
  if (!n || n->directory) {
    set_error(error, Failure::Unreadable, reason_of(n ? EISDIR : ENOENT));
    return -1;
  }
  if (refused(path, error)) return -1;
  // Done after the refusal above, so a file that may not be opened keeps its bytes.
  if (mode & kOpenTruncate) {
    n->contents.clear();
    n->size = 0;
  }
  auto file = std::make_shared<OpenFile>();
  file->node = std::move(n);
  file->append = (mode & kOpenAppend) != 0;
  return new_handle(std::move(file));
}

int FakeHost::new_handle(std::shared_ptr<OpenFile> file) {
  std::lock_guard<std::mutex> lock(handles_mutex_);
  // Numbers go up and a closed one is not handed out again here, unlike on POSIX, where the lowest
  // free number is taken.
  const int h = next_handle_++;
  handles_[h] = std::move(file);
  return h;
}

int FakeHost::create_new_file(std::string_view path) {
  if (take_fault(Service::CreateNew)) return -1;
  if (lookup(path)) return -1;
  // This counts as an Open call too, so a fault set on Open also makes the creation fail.
  return open_file(path, kOpenRead | kOpenWrite | kOpenCreate);
}

std::int64_t FakeHost::read_file(int handle, void* buffer, std::size_t count, HostError* error) {
  if (take_fault(Service::Read, error)) return -1;
  // Holding the shared pointer keeps the file alive for this read even if its handle is closed
  // meanwhile.
  const std::shared_ptr<OpenFile> file = file_of(handle);
  if (!file) {
    set_error(error, Failure::Unreadable, "Bad file descriptor");
    return -1;
  }
  OpenFile& f = *file;
  if (short_reads_ && count > short_reads_) count = short_reads_;
  const int terminal = f.node->terminal;
  if (terminal > 0) {  // the terminal's output streams are not read
    set_error(error, Failure::Unreadable, "Bad file descriptor");
    return -1;
  }
  const std::string& source = terminal == 0 ? input : f.node->contents;
  const std::int64_t size = terminal == 0 ? static_cast<std::int64_t>(input.size()) : f.node->size;
  // The position may lie past the end after a seek; nothing is left then and the read gives 0.
  // With size 10 and position 8, a read of 4 gives 2.
  std::int64_t left = std::max<std::int64_t>(0, size - f.position);
  std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, count));
  auto* dst = static_cast<char*>(buffer);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = static_cast<std::size_t>(f.position) + i;
    dst[i] = at < source.size() ? source[at] : 0;
  }
  f.position += n;
  bytes_read += n;
  return static_cast<std::int64_t>(n);
}

// Reads at offset and leaves the handle's position alone. While uncached is set, a cached_only
// read gives kNotCached, before the handle is even looked at. The terminal has no offsets, so its
// handles are refused.
std::int64_t FakeHost::read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                               bool cached_only, HostError* error) {
  if (take_fault(Service::Read, error)) return -1;
  if (cached_only && uncached) return kNotCached;
  const std::shared_ptr<OpenFile> file = file_of(handle);
  if (!file || file->node->terminal >= 0 || offset < 0) {
    set_error(error, Failure::Unreadable, "Bad file descriptor");
    return -1;
  }
  const Node& node = *file->node;
  if (short_reads_ && count > short_reads_) count = short_reads_;
  const std::int64_t left = std::max<std::int64_t>(0, node.size - offset);
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, count));
  auto* dst = static_cast<char*>(buffer);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(offset) + i;
    dst[i] = at < node.contents.size() ? node.contents[at] : 0;
  }
  bytes_read += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t FakeHost::write_file(int handle, const void* buffer, std::size_t count) {
  const std::shared_ptr<OpenFile> file = file_of(handle);
  if (!file) return -1;
  OpenFile& f = *file;
  if (f.node->terminal == 0) return -1;
  if (f.node->terminal > 0) {
    (f.node->terminal == 1 ? screen : err).append(static_cast<const char*>(buffer), count);
    return static_cast<std::int64_t>(count);
  }
  // An appending file moves to its end before each write, wherever a seek or read left it.
  if (f.append) f.position = f.node->size;
  std::string& c = f.node->contents;
  // A gap is filled with zeros: 3 bytes stored, position 5 and count 2 give 7 bytes, of which the
  // fourth and fifth are zero.
  if (c.size() < static_cast<std::size_t>(f.position) + count) c.resize(f.position + count);
  std::memcpy(c.data() + f.position, buffer, count);
  f.position += count;
  f.node->size = std::max<std::int64_t>(f.node->size, f.position);
  return static_cast<std::int64_t>(count);
}

std::int64_t FakeHost::seek_file(int handle, std::int64_t offset, Seek whence) {
  const std::shared_ptr<OpenFile> file = file_of(handle);
  if (!file) return -1;
  OpenFile& f = *file;
  if (f.node->terminal >= 0) return -1;
  std::int64_t base = whence == Seek::Set ? 0 : whence == Seek::Current ? f.position : f.node->size;
  // A position before the start is refused and the old one kept; one past the end is allowed.
  if (base + offset < 0) return -1;
  f.position = base + offset;
  return f.position;
}

bool FakeHost::close_file(int handle) {
  std::shared_ptr<OpenFile> closed;  // released after the mutex
  std::lock_guard<std::mutex> lock(handles_mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  closed = std::move(it->second);
  handles_.erase(it);
  return true;
}

std::shared_ptr<FakeHost::OpenFile> FakeHost::file_of(int handle) const {
  std::lock_guard<std::mutex> lock(handles_mutex_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

// Both handles share one OpenFile, as with dup: reading or seeking through one moves the other.
int FakeHost::duplicate_handle(int handle) {
  std::shared_ptr<OpenFile> file = file_of(handle);
  if (!file) return -1;
  return new_handle(std::move(file));
}

bool FakeHost::force_duplicate_handle(int handle, int target) {
  // file_of locks the mutex and lets go of it before the lock below is taken; calling it under
  // that lock would deadlock.
  std::shared_ptr<OpenFile> file = file_of(handle);
  if (!file) return false;
  std::lock_guard<std::mutex> lock(handles_mutex_);
  handles_[target] = std::move(file);
  return true;
}

// Earlier output is flushed first, so that it goes to the old destination and not into the new
// file. An empty string means success.
std::string FakeHost::redirect_output(std::string_view path) {
  flush_output();
  if (take_fault(Service::RedirectOutput)) return "Permission denied";
  const int handle = open_file(path, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (handle < 0) return "No such file or directory";
  force_duplicate_handle(handle, 1);
  // The file stays open through handle 1; this gives back just the extra number.
  close_file(handle);
  return {};
}

bool FakeHost::delete_file(std::string_view path) {
  auto key = key_of(path);
  if (!key) return false;
  auto it = nodes_.find(*key);
  if (it == nodes_.end() || it->second->directory) return false;
  // The key must leave its directory's list as well, or the next search there would throw from
  // nodes_.at. Handles still open keep the node itself alive.
  for (auto& [k, n] : nodes_) {
    auto& ch = n->children;
    ch.erase(std::remove(ch.begin(), ch.end(), *key), ch.end());
  }
  nodes_.erase(it);
  return true;
}

void FakeHost::write_error(std::string_view text) {
  write_text(2, text);
  // Kept call by call, and even when handle 2 is closed or leads into a file.
  err_writes.emplace_back(text);
}

std::optional<std::string> FakeHost::get_env(std::string_view name) {
  auto it = env.find(std::string(name));
  if (it == env.end()) return std::nullopt;
  return it->second;
}

bool FakeHost::set_env(std::string_view name, std::string_view value) {
  if (take_fault(Service::SetEnv)) return false;
  // With a limit of 16, name and value may come to 14 bytes together; a limit of 0 means none.
  if (env_limit && name.size() + value.size() + 2 > env_limit) return false;
  env[std::string(name)] = std::string(value);
  return true;
}

bool FakeHost::unset_env(std::string_view name) {
  env.erase(std::string(name));
  return true;
}

// The file exists and is marked executable, yet start_program returns result for it and
// start_reading returns null, both leaving reason in last_failure_.
void FakeHost::add_unstartable(std::string_view path, int result, std::string reason) {
  add_program(path);
  unstartable_[*key_of(path)] = {result, std::move(reason)};
}

void FakeHost::raise_signal(int signal) {
  if (!holding_) end_by_signal(signal);
  // Reached only while signals are held, since end_by_signal throws.
  held_ = signal;
}

void FakeHost::end_by_signal(int signal) {
  ended_by_signal = signal;
  flush_output();
  // The shells' convention for a program ended by a signal: signal 2 gives 130. The exception
  // stands for the end of the process.
  throw FakeExit{128 + signal};
}

// last_failure_ is set ahead of each check, so a failed return leaves the matching text. A program
// that starts is recorded as its path followed by its arguments and runs inside this call, on this
// same host, so it can change files or write output.
int FakeHost::start_program(std::string_view path, const std::vector<std::string>& args) {
  flush_output();
  last_failure_ = "Exec format error";
  if (take_fault(Service::StartProgram)) return kStartFailed;
  Node* n = lookup(path);
  last_failure_ = "No such file or directory";
  if (!n || n->directory) return kStartFailed;
  if (auto u = unstartable_.find(*key_of(path)); u != unstartable_.end()) {
    last_failure_ = u->second.second;
    return u->second.first;
  }
  std::vector<std::string> record{std::string(path)};
  record.insert(record.end(), args.begin(), args.end());
  started.push_back(std::move(record));
  auto it = programs_.find(*key_of(path));
  return it == programs_.end() ? 0 : it->second(*this, args);
}

void FakeHost::add_stream_program(std::string_view path, StreamProgram program) {
  add_program(path);
  stream_programs_[*key_of(path)] = std::move(program);
}

namespace {

// Hands out, piece by piece, output that was complete before the first read. It counts itself in
// the host's running streams through a reference, so it must not outlive the host.
class FakeProgramOutput final : public ProgramOutput {
 public:
  FakeProgramOutput(FakeHost::Stream stream, int& running, int& stopped)
      : stream_(std::move(stream)), running_(running), stopped_(stopped) {
    ++running_;
  }
  ~FakeProgramOutput() override {
    // A stream dropped halfway is stopped and finished here, so the running count falls exactly
    // once. stop has to come first, as it does nothing after finish.
    if (!finished_) {
      stop();
      std::string ignored;
      finish(ignored);
    }
  }
  std::int64_t read(void* buffer, std::size_t count, HostError* error) override {
    if (closed_) return 0;
    // Fails once and then goes on from the same place. With 10 bytes of output, fail_after 4 and
    // chunk 3, large enough reads give 3, 1, -1, 3, 3 and then 0.
    if (at_ >= stream_.fail_after) {
      stream_.fail_after = std::string::npos;
      if (error) {
        error->failure = failure_of_errno(stream_.fail_code);
        error->reason = FakeHost::reason_of(stream_.fail_code);
      }
      return -1;
    }
    std::size_t n = std::min(count, stream_.output.size() - at_);
    if (stream_.chunk) n = std::min(n, stream_.chunk);
    if (stream_.fail_after != std::string::npos) n = std::min(n, stream_.fail_after - at_);
    std::memcpy(buffer, stream_.output.data() + at_, n);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }
  void stop() override {
    // Repeated stops count once, and a stop after finish does not count.
    if (finished_ || stopped_now_) return;
    stopped_now_ = true;
    ++stopped_;
  }
  // Later reads give 0 and a second finish gives -1. Stopped at byte 4 of 10, the program reports
  // the signal; stopped after all 10 were read, it keeps its own status.
  int finish(std::string& errors) override {
    if (finished_) return -1;
    finished_ = true;
    closed_ = true;
    --running_;
    errors = stream_.errors;
    // A program stopped before it wrote all its output ends by the termination signal.
    return stopped_now_ && at_ < stream_.output.size() ? 15 << 8 : stream_.status;
  }

 private:
  FakeHost::Stream stream_;
  int& running_;
  int& stopped_;
  std::size_t at_ = 0;
  bool closed_ = false;
  bool finished_ = false;
  bool stopped_now_ = false;
};

}  // namespace

std::unique_ptr<ProgramOutput> FakeHost::start_reading(std::string_view path,
                                                       const std::vector<std::string>& args) {
  flush_output();
  last_failure_ = "Exec format error";
  if (take_fault(Service::StartReading)) return nullptr;
  Node* n = lookup(path);
  last_failure_ = "No such file or directory";
  if (!n || n->directory) return nullptr;
  if (auto u = unstartable_.find(*key_of(path)); u != unstartable_.end()) {
    last_failure_ = u->second.second;
    return nullptr;
  }
  std::vector<std::string> record{std::string(path)};
  record.insert(record.end(), args.begin(), args.end());
  started.push_back(std::move(record));
  auto it = stream_programs_.find(*key_of(path));
  // The stream program runs here to its end, so whatever it does to the host is done before the
  // first read.
  Stream stream = it == stream_programs_.end() ? Stream{} : it->second(*this, args);
  return std::make_unique<FakeProgramOutput>(std::move(stream), running_streams_, stopped_streams_);
}

void* FakeHost::allocate(std::size_t size) {
  if (take_fault(Service::Allocate)) return nullptr;
  // A size of 0 still asks for one byte, since malloc(0) may return null and look like a failure.
  void* b = std::malloc(size ? size : 1);
  blocks_.insert(b);
  return b;
}

void* FakeHost::reallocate(void* block, std::size_t size) {
  if (take_fault(Service::Reallocate)) return nullptr;
  void* b = std::realloc(block, size ? size : 1);
  // When realloc fails, the old block is still valid and stays in blocks_, so the caller can go on
  // using it and must still release it.
  if (!b) return nullptr;
  blocks_.erase(block);
  blocks_.insert(b);
  return b;
}

void FakeHost::release(void* block) {
  if (!block) return;
  // Taken out of the set so that the destructor does not free the block a second time.
  blocks_.erase(block);
  std::free(block);
}

void FakeHost::exit(int status) {
  flush_output();
  // Unwinds to the test instead of ending the process, so destructors on the way run.
  throw FakeExit{status};
}

}  // namespace tavorin
