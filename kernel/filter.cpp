/*
 * Turns pattern texts into normalized records and decides from them whether an entry stays. add()
 * settles whether a pattern looks at names or paths, so keeps() builds an entry's path at most
 * once and matches() only picks the text to compare.
 */
#include "kernel/filter.h"

#include <algorithm>

#include "kernel/glob.h"

namespace tavorin {

std::string EntryFilter::add(const Rules& rules, std::string_view pattern, bool include) {
  Pattern p;
  p.text = std::string(pattern);
  // Done before the check and the slash handling, so that "SRC\LIB" becomes "SRC/LIB", a path
  // pattern.
  if (rules.backslash_separates)
    for (char& c : p.text)
      if (c == '\\') c = '/';
  if (std::string error = check_glob(rules, p.text); !error.empty()) return error;
  while (!p.text.empty() && p.text.back() == '/') {
    p.text.pop_back();
    p.dirs_only = true;
  }
  std::size_t lead = 0;
  while (lead < p.text.size() && p.text[lead] == '/') ++lead;
  // The leading '/' must be noted before it is lost: "/build/" ends as "build" with both path and
  // dirs_only set.
  if (lead > 0) {
    p.text.erase(0, lead);
    p.path = true;
  }
  if (p.text.empty()) return "it names nothing";
  if (p.text.find('/') != std::string::npos) p.path = true;
  if (p.text.find("//") != std::string::npos) return "it holds an empty component ('//')";
  if (p.path) {
    const std::size_t components =
        1 + static_cast<std::size_t>(std::count(p.text.begin(), p.text.end(), '/'));
    path_components_ = std::max(path_components_, components);
  }
  (include ? includes_ : excludes_).push_back(std::move(p));
  return {};
}

bool EntryFilter::matches(const Rules& rules, const Pattern& p, std::string_view name,
                          const std::string* path, bool is_directory) {
  if (p.dirs_only && !is_directory) return false;
  if (!p.path) return glob_match(rules, p.text, name);
  return path && glob_match(rules, p.text, *path);
}

bool EntryFilter::keeps(const Rules& rules, const std::string* below, std::string_view name,
                        bool is_directory) const {
  std::string path;
  // Without a path pattern the string stays empty, and matches() never reads it.
  if (path_components_ > 0 && below) {
    path.reserve(below->size() + 1 + name.size());
    path.append(*below);
    if (!below->empty()) path += '/';
    path.append(name);
  }
  const std::string* full = below ? &path : nullptr;
  for (const Pattern& p : excludes_)
    if (matches(rules, p, name, full, is_directory)) return false;
  // Directories pass whatever the includes say, since files below them may still match.
  if (includes_.empty() || is_directory) return true;
  for (const Pattern& p : includes_)
    if (matches(rules, p, name, full, is_directory)) return true;
  return false;
}

}  // namespace tavorin
