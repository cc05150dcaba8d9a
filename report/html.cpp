/*
 * Writes the text of one page in pieces: a start holding the header data, then directory and entry
 * rows, then an end holding the counts. The functions keep no state, so the caller joins the
 * pieces in that order and passes the path of the previous directory row itself. Names go through
 * html_name, values are collected as Json, and dump turns them into text that may stand inside a
 * script element. The rows form a single JSON array, opened by html_page_start and closed by
 * html_page_end; since an entry row begins with a comma, a directory row must come before it.
 */
#include "report/html.h"

#include <cstdint>
#include <vector>

#include "host/utf8.h"
#include "report/page.h"

namespace tavorin {

namespace {

// The largest integer a script's number holds exactly.
constexpr std::int64_t kExactInScript = std::int64_t{1} << 53;

// A size or time as a number, or as a string where a script would round it.
Json script_number(std::int64_t value) {
  // The bound itself stays a number; 2^53 + 1 becomes the string "9007199254740993".
  if (value > kExactInScript || value < -kExactInScript) return std::to_string(value);
  return value;
}

Json page_side(const DirEntry& entry) {
  Json side = Json::array();
  // A directory's own size is dropped for 0, so a record with 4096 gives 0 here.
  side.push_back(script_number(entry_is_directory(entry) ? 0 : entry.size));
  side.push_back(entry.time_stamp == kNoTimeStamp ? Json(nullptr)
                                                  : script_number(entry.time_stamp));
  if (entry_is_directory(entry)) {
    side.push_back(1);
  } else if (entry_is_link(entry)) {
    side.push_back(2);
    // A link's target may hold any bytes, so it is coded like a name: "../t\xE9" gives
    // ["../t",233].
    side.push_back(html_name(entry.target_view()));
  } else if (entry_is_special(entry)) {
    side.push_back(3);
  }
  return side;
}

// The escapes go in after serialising, because script_safe works on finished JSON text. Indent -1
// keeps the value on one line.
std::string dump(const Json& value, bool ascii) { return script_safe(value.dump(-1, ' ', ascii)); }

}  // namespace

Json html_name(std::string_view text) {
  Json parts = Json::array();
  std::size_t run = 0;  // where the current run of UTF-8 began
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 means that no valid character starts at i. Only that one byte is then set
    // apart and decoding resumes at the next, so "x\xE2\x82y" gives ["x",226,130,"y"].
    const std::size_t n = decode_utf8(text.substr(i)).length;
    if (n > 0) {
      i += n;
      continue;
    }
    // Without the test, two bad bytes in a row would leave an empty string between their numbers.
    if (i > run) parts.push_back(std::string(text.substr(run, i - run)));
    parts.push_back(static_cast<unsigned char>(text[i]));
    run = ++i;
  }
  // No parts means that no bad byte was met, which also covers empty text: the result is a plain
  // string, not an array.
  if (parts.empty()) return std::string(text);
  if (run < text.size()) parts.push_back(std::string(text.substr(run)));
  return parts;
}

std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The loop's own ++i passes the third byte of the separator.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string html_page_start(const PageHead& head, bool ascii) {
  Json data = Json::object();
  data["version"] = html_name(head.version);
  // The explicit array matters: a bare brace list of two pairs that each begin with a string, such
  // as ["a",233] and ["b",255], could be taken for an object.
  data["roots"] = Json::array({html_name(head.dir1), html_name(head.dir2)});
  Json words = Json::array();
  for (const std::string& word : head.words) words.push_back(html_name(word));
  data["words"] = std::move(words);
  data["recursive"] = head.recursive;
  data["content"] = head.content;
  data["time"] = head.time;
  std::string text(page::kStart);
  text += dump(data, ascii);
  text += page::kAfterHead;
  // Opens the array of rows; html_page_end writes the closing bracket.
  text += '[';
  return text;
}

// The components of a path below the operands.
static std::vector<std::string_view> components(std::string_view path) {
  // The views point into path, which must outlive them. An empty path gives no components, and a
  // '/' at the end adds no empty one.
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string html_directory_row(std::string_view from, std::string_view to, bool first, bool ascii) {
  const std::vector<std::string_view> before = components(from), after = components(to);
  std::size_t common = 0;
  // From "a/b/c" to "a/d" one component is shared, so the row goes up 2 and down through "d".
  while (common < before.size() && common < after.size() && before[common] == after[common])
    ++common;
  Json row = Json::object();
  if (before.size() > common) row["u"] = before.size() - common;
  Json down = Json::array();
  for (std::size_t i = common; i < after.size(); ++i) down.push_back(html_name(after[i]));
  row["d"] = std::move(down);
  return (first ? "\n" : ",\n") + dump(row, ascii);
}

std::string html_entry_row(EntryState state, const DirEntry* left, const DirEntry* right,
                           bool ascii) {
  Json row = Json::array();
  // At least one side must be present; the left one gives the name when both are.
  row.push_back(html_name((left ? left : right)->name_view()));
  // The state goes out as its enumerator's number, so renumbering EntryState changes the page's
  // data.
  row.push_back(static_cast<int>(state));
  row.push_back(left ? page_side(*left) : Json(nullptr));
  row.push_back(right ? page_side(*right) : Json(nullptr));
  return ",\n" + dump(row, ascii);
}

std::string html_page_end(const Tally& tally, std::size_t unreadable) {
  Json counts = Json::object();
  counts["left"] = tally.left;
  counts["right"] = tally.right;
  counts["differ"] = tally.differ;
  counts["same"] = tally.same;
  Json data = Json::object();
  data["tally"] = std::move(counts);
  data["unreadable"] = unreadable;
  std::string text = "\n]";
  text += page::kAfterRows;
  // No ascii choice is needed here, as the data holds only counts under fixed ASCII keys.
  text += dump(data, false);
  text += page::kEnd;
  return text;
}

}  // namespace tavorin
