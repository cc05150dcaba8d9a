// The entry filters of --exclude and --include: which entries a directory's reading keeps,
// by shell wildcards matched against an entry's name or, for a pattern with a '/', against
// its path below the operand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

namespace tavorin {

class EntryFilter {
 public:
  // Adds a pattern of --exclude (include false) or --include (true) under rules: an empty text,
  // or the reason it is refused (nothing then is added).
  //   - without a '/' it is matched against an entry's name, at any depth;
  //   - with one it is matched against the whole path below the operand ("src/*.c" takes
  //     src/main.c and not src/lib/main.c, nor lib/src/main.c); a leading '/' says nothing more;
  //   - a trailing '/' makes it match directories only ("build/").
  // Under rules where '\' separates, '\' in a pattern is a '/'.
  std::string add(const Rules& rules, std::string_view pattern, bool include);

  // True when there is no pattern: every entry is kept.
  bool empty() const { return excludes_.empty() && includes_.empty(); }

  // The most components a path pattern has (0 without any): since a wildcard never takes a
  // '/', a path pattern only matches the paths of as many components, and a directory deeper
  // than this has no need of its path.
  std::size_t path_components() const { return path_components_; }

  // True when an entry is kept: no exclude pattern matches it, and it is a directory or, when
  // there are include patterns, one of them matches it. below is the path of its directory
  // below the operand ("" for the operand itself, else "lib" or "lib/sub"), or null when the
  // directory lies deeper than path_components() reaches (no path pattern matches there).
  bool keeps(const Rules& rules, const std::string* below, std::string_view name,
             bool is_directory) const;

 private:
  struct Pattern {
    std::string text;        // without the leading and trailing '/'
    bool path = false;       // matched against the path below the operand
    bool dirs_only = false;  // matches directories only
  };
  static bool matches(const Rules& rules, const Pattern& p, std::string_view name,
                      const std::string* path, bool is_directory);

  std::vector<Pattern> excludes_, includes_;
  std::size_t path_components_ = 0;
};

}  // namespace tavorin
