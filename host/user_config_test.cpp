/*
 * Two table-driven tests fix which configuration path follows from given environment values. Each
 * row passes the values as arguments and states the whole expected path; an empty one means that
 * the values name no usable place.
 */
#include "host/user_config.h"

#include <gtest/gtest.h>

namespace tavorin {
namespace {

using Value = std::optional<std::string_view>;
constexpr Value kUnset = std::nullopt;

// An absolute first value wins; otherwise an absolute home directory is used, with .config below
// it. Trailing slashes collapse, so "/home/ann//" and "/home/ann" give the same path.
TEST(UserConfigFile, Posix) {
  const struct {
    Value xdg, home;
    std::string file;
  } rows[] = {
      {kUnset, "/home/ann", "/home/ann/.config/tavorin/tavorin.cfg"},
      {"/xdg", "/home/ann", "/xdg/tavorin/tavorin.cfg"},
      {"/xdg/", "/home/ann", "/xdg/tavorin/tavorin.cfg"},
      {"", "/home/ann", "/home/ann/.config/tavorin/tavorin.cfg"},         // empty: unset
      {"rel/xdg", "/home/ann", "/home/ann/.config/tavorin/tavorin.cfg"},  // relative: ignored
      {"./xdg", kUnset, ""},
      {kUnset, "/home/ann//", "/home/ann/.config/tavorin/tavorin.cfg"},
      {kUnset, "/", "/.config/tavorin/tavorin.cfg"},
      {"/", kUnset, "/tavorin/tavorin.cfg"},
      {kUnset, kUnset, ""},
      {kUnset, "", ""},
      {kUnset, "home/ann", ""},  // a relative HOME names no place of its own either
      {"", "", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(posix_user_config_file(row.xdg, row.home), row.file)
        << (row.xdg ? *row.xdg : "(unset)") << " " << (row.home ? *row.home : "(unset)");
}

// A drive letter needs a separator after it: "C:relative" gives no path, since it depends on that
// drive's current directory.
TEST(UserConfigFile, Windows) {
  const struct {
    Value appdata;
    std::string file;
  } rows[] = {
      {"C:\\Users\\ann\\AppData\\Roaming",
       "C:\\Users\\ann\\AppData\\Roaming\\tavorin\\tavorin.cfg"},
      {"C:\\Users\\ann\\AppData\\Roaming\\",
       "C:\\Users\\ann\\AppData\\Roaming\\tavorin\\tavorin.cfg"},
      {"d:/profile", "d:/profile\\tavorin\\tavorin.cfg"},
      {"C:\\", "C:\\tavorin\\tavorin.cfg"},
      {"\\\\server\\home\\ann", "\\\\server\\home\\ann\\tavorin\\tavorin.cfg"},
      {"C:relative", ""},
      {"Roaming", ""},
      {"\\Roaming", ""},  // the current drive's root: depends on where the run stands
      {"", ""},
      {kUnset, ""},
  };
  // The message tests for an unset value before the dereference, which an empty optional does not
  // allow.
  for (const auto& row : rows)
    EXPECT_EQ(windows_user_config_file(row.appdata), row.file)
        << (row.appdata ? *row.appdata : "(unset)");
}

}  // namespace
}  // namespace tavorin
