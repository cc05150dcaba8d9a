#include "kernel/names.h"

namespace tavorin {

// Calls f(offset, length) for each character of s in order.
template <typename F>
static void for_each_char(const Rules& rules, std::string_view s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = char_length(rules, s.substr(i));
    f(i, n);
    i += n;
  }
}

static bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when path begins with a drive designator under rules that have drives.
static bool has_drive(const Rules& rules, std::string_view path) {
  return rules.drives && path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

std::size_t last_component(const Rules& rules, std::string_view path) {
  std::size_t start = 0;
  for_each_char(rules, path, [&](std::size_t i, std::size_t n) {
    if (n == 1 && (is_separator(rules, path[i]) || (rules.drives && path[i] == ':'))) start = i + 1;
  });
  return start;
}

int compare_names(const Rules& rules, std::string_view a, std::string_view b) {
  if (!rules.fold_case) return a == b ? 0 : 1;
  std::size_t i = 0, j = 0;
  while (i < a.size()) {
    if (j >= b.size()) return 1;
    std::size_t na = char_length(rules, a.substr(i));
    std::size_t nb = char_length(rules, b.substr(j));
    if (na == 2 && nb == 2) {
      if (a[i] != b[j] || a[i + 1] != b[j + 1]) return 1;
      i += 2;
      j += 2;
      continue;
    }
    if (fold_char(rules, a[i]) != fold_char(rules, b[j])) return 1;
    ++i;
    ++j;
  }
  return j == b.size() ? 0 : 1;
}

std::string name_key(const Rules& rules, std::string_view name) {
  std::string key(name);
  if (rules.fold_case)
    for_each_char(rules, key, [&](std::size_t i, std::size_t n) {
      if (n == 1) key[i] = fold_char(rules, key[i]);
    });
  return key;
}

// Replaces every single-byte character from by to, stepping over multi-byte characters.
static void replace_char(const Rules& rules, std::string& s, char from, char to) {
  for_each_char(rules, s, [&](std::size_t i, std::size_t n) {
    if (n == 1 && s[i] == from) s[i] = to;
  });
}

void to_backslashes(const Rules& rules, std::string& path) {
  if (rules.output_separator != '/') replace_char(rules, path, '/', rules.output_separator);
}

std::string& to_slashes(const Rules& rules, std::string& path) {
  if (rules.backslash_separates) replace_char(rules, path, '\\', '/');
  return path;
}

std::string& to_lowercase(const Rules& rules, std::string& s) {
  if (!rules.fold_case) return s;
  for_each_char(rules, s, [&](std::size_t i, std::size_t n) {
    if (n == 1) s[i] = fold_char(rules, s[i]);
  });
  return s;
}

char last_char(const Rules& rules, std::string_view s) {
  // Outside Shift-JIS an ASCII byte is never the second byte of a character, so a path that
  // ends in one (as paths do) needs no walk from its start.
  if (!s.empty() && rules.charset != Charset::ShiftJis &&
      static_cast<unsigned char>(s.back()) < 0x80)
    return s.back();
  char last = 0;
  for_each_char(rules, s, [&](std::size_t i, std::size_t) { last = s[i]; });
  return last;
}

bool ends_in_separator(const Rules& rules, char c) {
  return is_separator(rules, c) || (rules.drives && c == ':');
}

// The fallback of absolute_path: the path as given, folded and with '/' separators.
static std::string fallback_path(const Rules& rules, std::string_view path) {
  std::string copy(path);
  to_lowercase(rules, copy);
  return to_slashes(rules, copy);
}

// Removes the last component of an absolute buffer; false when it is at its root already.
static bool drop_last_component(std::string& buffer, std::size_t root_length) {
  if (buffer.back() == '/') return false;
  std::size_t slash = buffer.rfind('/');
  buffer.resize(slash + 1 == root_length ? root_length : slash);
  return true;
}

std::string absolute_path(const Rules& rules, Host& host, std::string_view path) {
  std::string buffer;
  std::string_view rest = path;
  int drive = 0;
  if (rules.drives) {
    char letter;
    if (has_drive(rules, path)) {
      letter = static_cast<char>(path[0] | 0x20);
      rest = path.substr(2);
    } else {
      letter = static_cast<char>('a' + host.current_drive() - 1);
    }
    drive = letter - 'a' + 1;
    buffer.push_back(letter);
    buffer.push_back(':');
  }
  buffer.push_back('/');
  const std::size_t root_length = buffer.size();

  if (!rest.empty() && is_separator(rules, rest[0])) {
    rest.remove_prefix(1);
  } else {
    std::string cwd;
    if (!host.current_directory(drive, cwd)) return fallback_path(rules, path);
    to_slashes(rules, to_lowercase(rules, cwd));
    if (rules.drives) {
      // The platform spells the drive itself; keep ours, in lower case.
      buffer.resize(2);
      buffer.append(cwd.size() >= 2 ? std::string_view(cwd).substr(2) : std::string_view("/"));
      if (buffer.size() == 2) buffer += '/';
    } else {
      buffer = cwd.empty() ? std::string("/") : cwd;
    }
  }

  std::size_t i = 0;
  while (i < rest.size()) {
    // Length of the component that starts at i: up to the next separator.
    std::size_t end = i;
    while (end < rest.size() && !is_separator(rules, rest[end]))
      end += char_length(rules, rest.substr(end));
    std::string_view component = rest.substr(i, end - i);
    std::size_t consumed;
    bool dot_dot, dot;
    if (rules.dot_names_special) {
      dot_dot = component.size() >= 2 && component[0] == '.' && component[1] == '.';
      dot = !dot_dot && !component.empty() && component[0] == '.';
      consumed = dot_dot ? 2 : dot ? 1 : component.size();
    } else {
      // An empty component (a doubled or trailing separator) adds nothing either.
      dot_dot = component == "..";
      dot = component == "." || component.empty();
      consumed = component.size();
    }
    if (dot_dot) {
      if (!drop_last_component(buffer, root_length)) return fallback_path(rules, path);
    } else if (!dot) {
      if (buffer.back() != '/') buffer += '/';
      std::string copy(component);
      buffer += to_lowercase(rules, copy);
    }
    i += consumed;
    if (i == rest.size()) break;
    if (!is_separator(rules, rest[i])) return fallback_path(rules, path);
    ++i;
  }
  return buffer;
}

bool is_directory(const Rules& rules, Host& host, std::string_view path) {
  FileStatus status;
  if (host.file_status(path, status)) return status.is_directory;
  if (host.exists(path)) return true;
  return rules.drives && path.size() == 2 && has_drive(rules, path);
}

std::string terminal_safe(const Rules& rules, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool utf8 = rules.charset == Charset::Utf8;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = char_length(rules, text.substr(i));
    const unsigned char c = static_cast<unsigned char>(text[i]);
    bool control = n == 1 && (c < 0x20 || c == 0x7F || (utf8 && c >= 0x80));
    // U+0080 to U+009F: 0xC2 then 0x80 to 0x9F.
    if (utf8 && n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      control = true;
    if (control)
      out += '?';
    else
      out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace tavorin
