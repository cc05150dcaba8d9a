// The built program on trees past the system's path limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "tests/e2e_support.h"

namespace {

using e2e::make_deep_tree;

TEST(ScaleE2eTest, ComparesBelowThePathLimit) {
  e2e::TempDir tmp;
  e2e::make_dirs(tmp / "A");
  e2e::make_dirs(tmp / "B");
  const std::string name(120, 'd');
  const int levels = PATH_MAX / 120 + 5;
  make_deep_tree(tmp / "A", name, levels, "one\n");
  make_deep_tree(tmp / "B", name, levels, "other two\n");

  e2e::Result r = e2e::run_tavorin({"-r", "A", "B"}, tmp.path(), {"TZ=UTC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string tail;
  for (int i = 0; i < levels; ++i) tail += "/" + name;
  // The only difference is at the bottom: one header with both long paths, one line.
  const std::string header = "A" + tail + " B" + tail + "\n";
  ASSERT_EQ(r.out.substr(0, header.size()), header);
  const std::string line = r.out.substr(header.size());
  EXPECT_EQ(line.substr(0, 20), "           x       4");
  EXPECT_EQ(line.substr(40, 20), "           x      10");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

}  // namespace
