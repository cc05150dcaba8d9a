/*
 * Checks that a base directory handed in by the caller is absolute and joins a fixed tail to it,
 * reading neither the environment nor the disk.
 */
#include "host/user_config.h"

namespace tavorin {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// dir without its trailing separators (a lone root keeps its own), then tail.
std::string joined(std::string_view dir, std::string_view tail, bool (*separator)(char)) {
  while (dir.size() > 1 && separator(dir.back())) dir.remove_suffix(1);
  std::string path(dir);
  // back() needs a non-empty dir, which the callers' checks ensure. "C:\" was stripped to "C:" and
  // gets its separator back here, while "/" kept its own and gets no second one.
  if (!separator(path.back())) path += tail.front();
  path.append(tail.substr(1));
  return path;
}

bool is_slash(char c) { return c == '/'; }

}  // namespace

std::string posix_user_config_file(std::optional<std::string_view> xdg_config_home,
                                   std::optional<std::string_view> home) {
  if (xdg_config_home && xdg_config_home->starts_with('/'))
    return joined(*xdg_config_home, "/tavorin/tavorin.cfg", is_slash);
  if (home && home->starts_with('/'))
    return joined(*home, "/.config/tavorin/tavorin.cfg", is_slash);
  return {};
}

std::string windows_user_config_file(std::optional<std::string_view> appdata) {
  if (!appdata) return {};
  const std::string_view a = *appdata;
  // The separator is required: "C:data" is relative to the current directory of that drive, so it
  // is refused.
  const bool drive = a.size() >= 3 && is_letter(a[0]) && a[1] == ':' && is_windows_separator(a[2]);
  const bool unc = a.size() >= 3 && is_windows_separator(a[0]) && is_windows_separator(a[1]) &&
                   !is_windows_separator(a[2]);
  if (!drive && !unc) return {};
  return joined(a, "\\tavorin\\tavorin.cfg", is_windows_separator);
}

}  // namespace tavorin
