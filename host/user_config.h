// Where each platform keeps a user's own configuration file: the conventions of POSIX (the XDG
// base directories) and of Windows (the roaming application data), as pure functions of the
// environment's values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavorin {

// $XDG_CONFIG_HOME/tavorin/tavorin.cfg when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/tavorin/tavorin.cfg when HOME is one; empty (no file) when neither is. A
// relative or empty value is ignored, as the XDG rules ask: no file is ever read from wherever
// the run happens to stand.
std::string posix_user_config_file(std::optional<std::string_view> xdg_config_home,
                                   std::optional<std::string_view> home);

// %APPDATA%\tavorin\tavorin.cfg when APPDATA is an absolute path (a drive letter and a
// separator, or \\server\share); empty (no file) otherwise.
std::string windows_user_config_file(std::optional<std::string_view> appdata);

}  // namespace tavorin
