/*
 * Writes a directory tree's manifest as one JSON object a line, and reads such lines back with
 * checks on their fields and their order. The writing functions are stateless: they fill a Json
 * object and dump it with a newline. ManifestReader::read takes a line into a FlatObject, by
 * direct scan or through the JSON parser, then Fields pulls typed values out of it for
 * read_header, read_entry and the record checks. The reader keeps a stack of open directories:
 * enter pushes and pops it, place_entry records names in its top. The header line must come first,
 * because it selects the name order and the digest form that later lines are held to.
 */
#include "compare/manifest.h"

#include <limits>

#include "host/digest.h"
#include "kernel/json_text.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// Indexed by the enumerator's value, so the order must match ManifestType: File, Directory, Link,
// Other. A new type needs a name here and a higher bound in type_named.
constexpr std::string_view kTypeNames[] = {"file", "dir", "link", "other"};

std::string_view type_name(ManifestType type) { return kTypeNames[static_cast<int>(type)]; }

std::optional<ManifestType> type_named(std::string_view name) {
  for (int i = 0; i < 4; ++i)
    if (kTypeNames[i] == name) return static_cast<ManifestType>(i);
  return std::nullopt;
}

// The digits come out lowest first and go in at the front. Mode bits 420 give 4, then 4, then 6,
// so "644", which is padded to "0644". The do loop makes zero yield one digit before the padding,
// so it becomes "0000".
std::string octal(std::uint32_t bits) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + (bits & 7)));
    bits >>= 3;
  } while (bits);
  while (text.size() < 4) text.insert(text.begin(), '0');
  return text;
}

// Device first, then inode: Fields::identity takes the pair back in that order.
Json identity(const FileId& id) { return Json::array({id.device, id.inode}); }

// dump() without an indent puts no blanks between tokens, the form FlatObject::scan accepts, and
// escapes a newline inside a text, so a record stays on one line.
std::string line_of(const Json& object) { return object.dump() + '\n'; }

// A directory below the root as a message names it.
std::string directory_named(std::string_view path) {
  return path.empty() ? std::string("the root") : "'" + std::string(path) + "'";
}

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Upper-case letters end here too, so read_digest accepts one spelling of a digest.
  return -1;
}

// One line's object, flat: each key's value as the checks see it. Lines as the writer makes
// them (no blanks, ASCII texts without escapes, whole numbers, an identity pair) are scanned
// here directly; any other line is parsed whole and its values taken from the parse, so that
// what a line means, and what is said of it, never depends on the way it was read.
struct FlatValue {
  enum Kind : std::uint8_t { Missing, Text, Unsigned, Negative, Null, Bool, Pair, Other };
  Kind kind = Missing;
  std::string_view text;      // Text
  std::uint64_t number = 0;   // Unsigned; Bool (0 or 1); Pair: the first
  std::int64_t negative = 0;  // Negative
  std::uint64_t second = 0;   // Pair: the second
};

// Keys and texts are views, not copies: into the scanned line after scan, into the parsed Json
// after take. Whichever was used must stay alive and unchanged while values are read from here.
class FlatObject {
 public:
  // Scans line as the writer writes its lines: false when the line has another form (which
  // the parser then reads).
  bool scan(std::string_view line);
  // Takes the values of a parsed object, which outlives this one.
  void take(const Json& object);

  bool has(std::string_view key) const { return find(key) != nullptr; }
  // An absent key gives a value of kind Missing, so a caller that tests for the kind it wants
  // refuses absent keys as well.
  FlatValue get(std::string_view key) const {
    const Field* f = find(key);
    return f ? f->value : FlatValue{};
  }
  // The text put_text wrote at key (kernel/json_text.h), or nullopt.
  std::optional<std::string> text(std::string_view key) const {
    // A parsed object may hold a name's raw bytes under a second key, which the flat value does
    // not show, so the text is fetched from the Json itself.
    if (dom_) return get_text(*dom_, key);
    const FlatValue v = get(key);
    if (v.kind != FlatValue::Text) return std::nullopt;
    return std::string(v.text);  // a scanned line holds no "_bytes" key
  }

 private:
  struct Field {
    std::string_view key;
    FlatValue value;
  };
  // Ample for written lines: manifest_entry_line sets at most seven keys of its own, besides what
  // put_text may add. A line with more fields makes scan give up, and take puts the surplus in
  // many_.
  static constexpr std::size_t kMostFields = 16;
  const Field* find(std::string_view key) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (fields_[i].key == key) return &fields_[i];
    for (const Field& f : many_)
      if (f.key == key) return &f;
    return nullptr;
  }
  // Just the first count_ elements are valid; a scan that gave up may leave a half-filled one
  // after them.
  Field fields_[kMostFields];
  std::size_t count_ = 0;
  const Json* dom_ = nullptr;
  std::vector<Field> many_;  // a parsed object's fields past kMostFields
};

// A text of printable ASCII without escapes from line[at] (its opening quote) on: its end past
// the closing quote, or npos.
std::size_t scan_text(std::string_view line, std::size_t at, std::string_view& out) {
  const std::size_t start = at + 1;
  for (std::size_t i = start; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"') {
      out = line.substr(start, i - start);
      return i + 1;
    }
    // Control characters, escapes and bytes outside ASCII are left to the parser, which decodes
    // escapes and checks UTF-8.
    if (c < 0x20 || c >= 0x7f || c == '\\') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// A whole number without sign from line[at] on, as JSON writes it, that fits 64 bits: its end,
// or npos.
std::size_t scan_digits(std::string_view line, std::size_t at, std::uint64_t& out) {
  std::size_t i = at;
  std::uint64_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(line[i] - '0');
    // Tests value * 10 + digit for overflow before computing it. With value 1844674407370955161,
    // digit 5 passes and gives the largest 64-bit number; digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::string_view::npos;
    value = value * 10 + digit;
    ++i;
  }
  // No digit at all, or a leading zero as in "01", which JSON forbids; "0" alone passes. Testing i
  // == at first keeps line[at] from being read when at is the end of the line.
  if (i == at || (line[at] == '0' && i > at + 1)) return std::string_view::npos;
  // "1.5" and "1e3" are JSON numbers but not whole ones in the parser's sense, so the parser gets
  // to classify them.
  if (i < line.size() && (line[i] == '.' || line[i] == 'e' || line[i] == 'E'))
    return std::string_view::npos;
  out = value;
  return i;
}

// Walks key, colon, value and separator in one pass. False does not mean the line is wrong, just
// that it is not in the plain form; the fields gathered so far are then worthless until take
// replaces them.
bool FlatObject::scan(std::string_view line) {
  count_ = 0;
  dom_ = nullptr;
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  std::size_t at = 1;
  if (line[at] == '}') return at + 1 == line.size();
  for (;;) {
    if (count_ == kMostFields || line[at] != '"') return false;
    Field& f = fields_[count_];
    at = scan_text(line, at, f.key);
    if (at == std::string_view::npos || at >= line.size() || line[at] != ':') return false;
    // A "_bytes" key belongs with another key, which get_text handles on a parsed object. A
    // repeated key is left to the parser so that its treatment of duplicates holds. The current
    // field is not yet counted, so find does not meet the key itself.
    if (f.key.ends_with("_bytes") || find(f.key)) return false;
    ++at;
    if (at >= line.size()) return false;
    FlatValue& v = f.value;
    const char c = line[at];
    if (c == '"') {
      v.kind = FlatValue::Text;
      at = scan_text(line, at, v.text);
    } else if (c >= '0' && c <= '9') {
      v.kind = FlatValue::Unsigned;
      at = scan_digits(line, at, v.number);
    } else if (c == '-') {
      std::uint64_t magnitude = 0;
      at = scan_digits(line, at + 1, magnitude);
      // "-0" goes to the parser. The largest magnitude let through is 9223372036854775808, one
      // more than the largest positive value, because the smallest 64-bit integer has it.
      if (at == std::string_view::npos || magnitude == 0 ||
          magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return false;
      v.kind = FlatValue::Negative;
      // Negated while still unsigned, where wrapping is defined: for 5 this is 2^64 - 5, which
      // converts to -5. Negating after the conversion would overflow for the smallest integer.
      v.negative = static_cast<std::int64_t>(0 - magnitude);
    } else if (c == '[') {
      // Exactly two unsigned numbers with no blanks; an array of another shape goes to the parser.
      v.kind = FlatValue::Pair;
      at = scan_digits(line, at + 1, v.number);
      if (at == std::string_view::npos || at >= line.size() || line[at] != ',') return false;
      at = scan_digits(line, at + 1, v.second);
      if (at == std::string_view::npos || at >= line.size() || line[at] != ']') return false;
      ++at;
    } else if (line.substr(at, 4) == "null") {
      v.kind = FlatValue::Null;
      at += 4;
    } else if (line.substr(at, 4) == "true") {
      v.kind = FlatValue::Bool;
      v.number = 1;
      at += 4;
    } else if (line.substr(at, 5) == "false") {
      v.kind = FlatValue::Bool;
      v.number = 0;
      at += 5;
    } else {
      return false;
    }
    // Catches a failed scan_text or scan_digits from the branches above that did not check for it,
    // before at is used as an index.
    if (at == std::string_view::npos || at >= line.size()) return false;
    ++count_;
    // The closing brace must be the line's last character. The separator tests also refuse a word
    // that merely starts like a literal: "nullx" stops at the x.
    if (line[at] == '}') return at + 1 == line.size();
    if (line[at] != ',') return false;
    ++at;
    if (at >= line.size()) return false;
  }
}

// Flattens a parsed object into the same kinds scan produces, so the checks need not know which
// way a line was read. Fields from an abandoned scan are dropped first.
void FlatObject::take(const Json& object) {
  count_ = 0;
  many_.clear();
  dom_ = &object;
  for (auto it = object.begin(); it != object.end(); ++it) {
    Field f;
    f.key = it.key();
    const Json& v = it.value();
    if (v.is_string()) {
      f.value.kind = FlatValue::Text;
      // get_ref gives the string inside the Json; a view of a copy would dangle as soon as this
      // statement ended.
      f.value.text = v.get_ref<const std::string&>();
    } else if (v.is_number_unsigned()) {
      f.value.kind = FlatValue::Unsigned;
      f.value.number = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      // is_number_integer is also true for unsigned numbers, so the unsigned test has to come
      // before this one.
      f.value.kind = FlatValue::Negative;
      f.value.negative = v.get<std::int64_t>();
    } else if (v.is_null()) {
      f.value.kind = FlatValue::Null;
    } else if (v.is_boolean()) {
      f.value.kind = FlatValue::Bool;
      f.value.number = v.get<bool>() ? 1 : 0;
    } else if (v.is_array() && v.size() == 2 && v[0].is_number_unsigned() &&
               v[1].is_number_unsigned()) {
      f.value.kind = FlatValue::Pair;
      f.value.number = v[0].get<std::uint64_t>();
      f.value.second = v[1].get<std::uint64_t>();
    } else {
      // Real numbers, nested objects and other arrays. has() still finds such a key, but no reader
      // accepts this kind, so it is an error where the key is used and ignored where it is not.
      f.value.kind = FlatValue::Other;
    }
    if (count_ < kMostFields)
      fields_[count_++] = f;
    else
      many_.push_back(f);
  }
}

// Reading the fields of one line; each reader gives an error text or an empty one.
class Fields {
 public:
  explicit Fields(const FlatObject& object) : object_(object) {}
  bool has(const char* key) const { return object_.has(key); }
  FlatValue get(const char* key) const { return object_.get(key); }

  std::string text(const char* key, std::string& out) const {
    std::optional<std::string> value = object_.text(key);
    if (!value)
      return quoted(key) + " is missing or not a text (or " +
             quoted((std::string(key) + "_bytes").c_str()) + " does not hold its bytes)";
    out = std::move(*value);
    return {};
  }
  // out may be overwritten even when an error is returned, so its value counts only after an empty
  // text.
  std::string whole(const char* key, std::int64_t least, std::int64_t most,
                    std::int64_t& out) const {
    const FlatValue v = object_.get(key);
    bool fits = false;
    if (v.kind == FlatValue::Unsigned) {
      fits = v.number <= static_cast<std::uint64_t>(most);
      out = static_cast<std::int64_t>(v.number);
    } else if (v.kind == FlatValue::Negative) {
      out = v.negative;
      fits = out >= least && out <= most;
    }
    if (!fits)
      return quoted(key) + " is not a whole number from " + std::to_string(least) + " to " +
             std::to_string(most);
    return {};
  }
  std::string identity(const char* key, FileId& out) const {
    const FlatValue v = object_.get(key);
    if (v.kind != FlatValue::Pair) return quoted(key) + " is not a pair of whole numbers";
    out.device = v.number;
    out.inode = v.second;
    out.known = true;
    return {};
  }

 private:
  static std::string quoted(const char* key) { return std::string("'") + key + "'"; }
  const FlatObject& object_;
};

// A path below the root: components without '/', none empty, "." or ".." (the root itself
// only where root_too).
std::string check_path(const std::string& path, bool root_too) {
  if (path.empty()) return root_too ? std::string() : "the path is empty";
  if (path.find('\0') != std::string::npos) return "the path holds a NUL byte";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part =
        std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
    // An empty component covers a leading, a trailing and a doubled slash: "a/" leaves an empty
    // last part, "a//b" an empty middle one.
    if (part.empty() || part == "." || part == "..")
      return "the path '" + path + "' has an empty, '.' or '..' component";
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

std::string read_header(const FlatObject& object, ManifestHeader& out) {
  Fields f(object);
  if (!f.has("tavorin_manifest"))
    return "not a manifest (its first line is not a manifest's header)";
  std::int64_t version = 0;
  if (!f.whole("tavorin_manifest", 1, std::numeric_limits<int>::max(), version).empty())
    return "not a manifest (its version is not a whole number)";
  // Tested before the other fields, so that a newer manifest is reported as such and not as one
  // with a strange field.
  if (version > kManifestVersion)
    return "a manifest of version " + std::to_string(version) +
           ", newer than this program reads (" + std::to_string(kManifestVersion) + ")";
  out.version = static_cast<int>(version);
  if (std::string e = f.text("rules", out.rules); !e.empty()) return e;
  // With the name known here, the manifest_rules lookup in read finds a rule set, which
  // place_entry dereferences without a test.
  if (!rules_named(out.rules))
    return "the rule set '" + out.rules + "' is not one this program knows";
  if (std::string e = f.text("root", out.root); !e.empty()) return e;
  if (f.has("digest")) {
    if (std::string e = f.text("digest", out.digest); !e.empty()) return e;
    // An empty name stands for "no digests recorded" in ManifestHeader, so a header that has the
    // key must not hold one.
    if (out.digest.empty()) return "'digest' names no algorithm";
  }
  if (f.has("links")) {
    const FlatValue links = f.get("links");
    if (links.kind != FlatValue::Bool) return "'links' is not true or false";
    out.links = links.number != 0;
  }
  if (f.has("id"))
    if (std::string e = f.identity("id", out.id); !e.empty()) return e;
  return {};
}

std::string read_digest(const FlatValue& value, const ManifestHeader& header, ManifestEntry& out) {
  if (value.kind == FlatValue::Null) {
    out.digest.reset();
    return {};
  }
  // The length is fixed for kSha256: 32 bytes, so 64 digits. For another algorithm 0 turns that
  // test off, and a non-empty, even number of digits will do.
  const std::size_t bytes = header.digest == kSha256 ? 32 : 0;
  if (value.kind != FlatValue::Text) return "'digest' is not a text of hexadecimal digits or null";
  const std::string_view hex = value.text;
  if (hex.empty() || hex.size() % 2 != 0 || (bytes && hex.size() != 2 * bytes))
    return "'digest' is not a " + header.digest + " digest";
  std::string digest;
  digest.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return "'digest' is not a text of lower-case hexadecimal digits";
    // Two digits make one byte: "e3" is 14 << 4 | 3, or 227.
    digest += static_cast<char>(hi << 4 | lo);
  }
  out.digest = std::move(digest);
  return {};
}

std::string read_entry(const FlatObject& object, const ManifestHeader& header, ManifestEntry& out) {
  Fields f(object);
  // Starting afresh matters: fields the line omits, and a null time, keep the defaults, such as
  // kNoTimeStamp for the time and no value for the mode.
  out = ManifestEntry{};
  if (std::string e = f.text("path", out.path); !e.empty()) return e;
  if (std::string e = check_path(out.path, false); !e.empty()) return e;
  const FlatValue type_text = f.get("type");
  if (type_text.kind != FlatValue::Text) return "'type' is not a text";
  const std::optional<ManifestType> type = type_named(type_text.text);
  if (!type) return "'type' is not file, dir, link or other";
  out.type = *type;
  if (!f.has("size")) return "'size' is missing";
  if (std::string e = f.whole("size", 0, std::numeric_limits<std::int64_t>::max(), out.size);
      !e.empty())
    return e;
  if (!f.has("time")) return "'time' is missing";
  if (f.get("time").kind != FlatValue::Null) {
    // Every second but the one that stands for a time the writer did not know.
    if (std::string e = f.whole("time", std::numeric_limits<std::int64_t>::min() + 1,
                                std::numeric_limits<std::int64_t>::max(), out.time);
        !e.empty())
      return e;
  }
  if (f.has("time_ns")) {
    std::int64_t ns = 0;
    if (std::string e = f.whole("time_ns", 0, 999999999, ns); !e.empty()) return e;
    out.time_ns = static_cast<std::uint32_t>(ns);
  }
  if (f.has("mode")) {
    const FlatValue v = f.get("mode");
    // Seven octal digits are 21 bits, so the shifts below cannot overflow the 32-bit value.
    if (v.kind != FlatValue::Text || v.text.empty() || v.text.size() > 7)
      return "'mode' is not a text of octal digits";
    std::uint32_t bits = 0;
    for (const char c : v.text) {
      if (c < '0' || c > '7') return "'mode' is not a text of octal digits";
      // For "0644" bits goes 0, 6, 52, 420.
      bits = bits << 3 | static_cast<std::uint32_t>(c - '0');
    }
    out.mode = bits;
  }
  if (out.type == ManifestType::Link) {
    if (!f.has("target")) return "'target' is missing for a link";
    if (std::string e = f.text("target", out.target); !e.empty()) return e;
  }
  // A file under a header with an algorithm must carry the key, even if its value is null;
  // elsewhere the key is an error. Needs out.type, so it comes after the type is read.
  if (out.type == ManifestType::File && !header.digest.empty()) {
    if (!f.has("digest")) return "'digest' is missing";
    if (std::string e = read_digest(f.get("digest"), header, out); !e.empty()) return e;
  } else if (f.has("digest")) {
    return header.digest.empty() ? "'digest' in a manifest whose header names no algorithm"
                                 : "'digest' for an entry that is not a file";
  }
  if (f.has("id"))
    if (std::string e = f.identity("id", out.id); !e.empty()) return e;
  return {};
}

}  // namespace

// "a/b/c" gives "a/b", and "a" gives the empty path of the root. The result is a view into path
// and must not outlive it; the same goes for manifest_name.
std::string_view manifest_parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view manifest_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const Rules* manifest_rules(const ManifestHeader& header) { return rules_named(header.rules); }

// Optional fields are left out when they hold their default, and read_header leaves those defaults
// in place when the key is absent.
std::string manifest_header_line(const ManifestHeader& header) {
  Json line = Json::object();
  line["tavorin_manifest"] = header.version;
  line["rules"] = header.rules;
  put_text(line, "root", header.root);
  if (!header.digest.empty()) line["digest"] = header.digest;
  if (header.links) line["links"] = true;
  if (header.id.known) line["id"] = identity(header.id);
  return line_of(line);
}

std::string manifest_directory_line(std::string_view path) {
  Json line = Json::object();
  put_text(line, "dir", path);
  return line_of(line);
}

std::string manifest_entry_line(const ManifestHeader& header, const ManifestEntry& entry) {
  Json line = Json::object();
  put_text(line, "path", entry.path);
  line["type"] = type_name(entry.type);
  // A directory's size is written as 0 whatever the entry holds.
  line["size"] = entry.type == ManifestType::Directory ? 0 : entry.size;
  if (entry.time == kNoTimeStamp) {
    line["time"] = nullptr;
  } else {
    line["time"] = entry.time;
    line["time_ns"] = entry.time_ns;
  }
  if (entry.mode) line["mode"] = octal(*entry.mode);
  if (entry.type == ManifestType::Link) put_text(line, "target", entry.target);
  if (entry.type == ManifestType::File && !header.digest.empty()) {
    // Null keeps an unread file apart from a manifest without digests, where the key is missing
    // altogether.
    if (entry.digest)
      line["digest"] = hex_text(*entry.digest);
    else
      line["digest"] = nullptr;
  }
  if (entry.type == ManifestType::Directory && entry.id.known) line["id"] = identity(entry.id);
  return line_of(line);
}

std::string manifest_trouble_line(std::string_view path, std::string_view reason) {
  Json line = Json::object();
  put_text(line, "path", path);
  put_text(line, "trouble", reason);
  return line_of(line);
}

std::string manifest_end_line(std::uint64_t entries) {
  Json line = Json::object();
  line["end"] = entries;
  return line_of(line);
}

// Sets the state that makes read refuse further lines. line_ was already raised for the current
// line, so the number is that of the line at fault.
std::string ManifestReader::fail(std::string what) {
  failed_ = true;
  return "line " + std::to_string(line_) + ": " + what;
}

std::string ManifestReader::read(std::string_view line, ManifestRecord& out) {
  // Returns before line_ is raised, so line() goes on naming the line that failed.
  if (failed_) return "the manifest was not read past an error";
  ++line_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (ended_) return fail("a line after the manifest's end");
  out = ManifestRecord{};
  FlatObject object;
  Json parsed;
  // The first line goes straight to the parser, since its messages tell text that is not JSON from
  // JSON that is no header.
  if (line_ == 1 || !object.scan(line)) {
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    parsed = Json::parse(line, nullptr, false);
    if (line_ == 1 && parsed.is_discarded())
      return fail("not a manifest (its first line is not JSON)");
    if (line_ == 1 && !parsed.is_object())
      return fail("not a manifest (its first line is not a manifest's header)");
    if (parsed.is_discarded() || !parsed.is_object()) return fail("not a line of a manifest");
    object.take(parsed);
  }
  if (line_ == 1) {
    if (std::string e = read_header(object, header_); !e.empty()) return fail(e);
    rules_ = manifest_rules(header_);
    return {};
  }
  Fields f(object);
  if (f.has("end")) {
    std::int64_t count = 0;
    if (std::string e = f.whole("end", 0, std::numeric_limits<std::int64_t>::max(), count);
        !e.empty())
      return fail(e);
    if (open_.empty()) return fail("the end comes before the root's entries");
    // entries_ counts accepted Entry records; directory and trouble lines are not part of it. A
    // mismatch shows that entries were lost or added.
    if (static_cast<std::uint64_t>(count) != entries_)
      return fail("the end counts " + std::to_string(count) + " entries, and " +
                  std::to_string(entries_) + " came before it");
    out.kind = ManifestRecord::Kind::End;
    out.count = entries_;
    ended_ = true;
    return {};
  }
  if (f.has("dir")) {
    out.kind = ManifestRecord::Kind::Directory;
    if (std::string e = f.text("dir", out.entry.path); !e.empty()) return fail(e);
    if (std::string e = check_path(out.entry.path, true); !e.empty()) return fail(e);
    if (std::string e = enter(out.entry.path); !e.empty()) return fail(e);
    return {};
  }
  // From here on open_.back() is used, here and in place_entry, so the stack must not be empty.
  if (open_.empty()) return fail("an entry before the line that names its directory");
  // Trouble lines hold a "path" too, so this key has to be tested before the line is taken for an
  // entry.
  if (f.has("trouble")) {
    out.kind = ManifestRecord::Kind::Trouble;
    if (std::string e = f.text("path", out.entry.path); !e.empty()) return fail(e);
    if (std::string e = check_path(out.entry.path, true); !e.empty()) return fail(e);
    if (std::string e = f.text("trouble", out.reason); !e.empty()) return fail(e);
    // Trouble may concern the open directory itself or a name directly in it. With "lib" open,
    // "lib" and "lib/x" pass while "lib/x/y" does not.
    const std::string& dir = open_.back().path;
    if (out.entry.path != dir && manifest_parent(out.entry.path) != dir)
      return fail("trouble of '" + out.entry.path + "' among the entries of " +
                  directory_named(dir));
    return {};
  }
  if (!f.has("path")) return fail("not a line of a manifest");
  out.kind = ManifestRecord::Kind::Entry;
  if (std::string e = read_entry(object, header_, out.entry); !e.empty()) return fail(e);
  if (std::string e = place_entry(out.entry); !e.empty()) return fail(e);
  // Raised after both checks have passed, so a refused entry is not counted.
  ++entries_;
  return {};
}

std::string ManifestReader::finish() const {
  // After a failure the error has already been returned by read, so nothing is added here; an
  // empty text is therefore no proof of a complete manifest.
  if (failed_ || ended_) return {};
  if (line_ == 0) return "not a manifest (it is empty)";
  return "truncated: it ends at line " + std::to_string(line_) + " without its last line";
}

// The names of one directory come in order under the writer's rules: by their keys, and
// names of one key (which a case-sensitive directory can hold) in any order, each once.
std::string ManifestReader::place_entry(const ManifestEntry& entry) {
  Open& dir = open_.back();
  if (manifest_parent(entry.path) != dir.path)
    return "'" + entry.path + "' is not in " + directory_named(dir.path) +
           ", whose entries come here";
  const std::string_view name = manifest_name(entry.path);
  // Names are compared by their keys under the header's rules and not byte by byte, so the check
  // follows the order of the writer's system and not this one's.
  std::string key = name_key(*rules_, name);
  if (dir.any && (key < dir.last_key || (key == dir.last_key && name == dir.last)))
    return "'" + std::string(name) + "' comes after '" + dir.last +
           "' in its directory (out of "
           "the walk's order)";
  dir.last.assign(name);
  dir.last_key = std::move(key);
  dir.any = true;
  // Kept in the order of arrival, which enter relies on when it searches forward.
  if (entry.type == ManifestType::Directory) dir.subs.emplace_back(name);
  return {};
}

// A directory's entries come after its parent's, each directory of one parent once, in the
// order of its entries; a directory passed over is never entered later.
std::string ManifestReader::enter(const std::string& path) {
  if (open_.empty()) {
    if (!path.empty()) return "the first directory is '" + path + "', not the root";
    open_.push_back(Open{});
    return {};
  }
  if (path.empty()) return "the root comes twice";
  // Directories are closed until the new one's parent is on top. With the root, "lib" and "lib/x"
  // open, the line for "src" pops the latter two. A popped directory's pending sub-directories go
  // with it and can no longer be entered.
  const std::string_view parent = manifest_parent(path);
  while (!open_.empty() && open_.back().path != parent) open_.pop_back();
  if (open_.empty())
    return "the directory '" + path +
           "' comes where its parent's entries do not (out of the "
           "walk's order)";
  Open& above = open_.back();
  const std::string_view name = manifest_name(path);
  // Searching from next_sub gives the order check. With subs a, b, c and next_sub 0, entering b
  // sets next_sub to 2; c may still come, but a line for a or b is then refused.
  std::size_t i = above.next_sub;
  while (i < above.subs.size() && above.subs[i] != name) ++i;
  if (i == above.subs.size())
    return "the directory '" + path + "' is not a sub-directory of " + directory_named(above.path) +
           " still to come (out of the walk's order)";
  // Must precede the push_back below, which may move the vector's elements and leave above
  // dangling.
  above.next_sub = i + 1;
  Open dir;
  dir.path = path;
  open_.push_back(std::move(dir));
  return {};
}

}  // namespace tavorin
