// Program lookup and launch: one stage's program found (a built-in command or a batch file goes
// to the command interpreter; anything else is searched for with the rule set's candidates),
// started with the stage's argument text, and waited for.
#pragma once

#include <string>
#include <string_view>

#include "execute/stage.h"
#include "host/host.h"

namespace tavorin {

inline constexpr int kLaunchFailed = -1;       // nothing to run found, or it cannot be started
inline constexpr int kInterpreterFailed = -2;  // no interpreter named, or it cannot be started

// What a launch did.
struct LaunchReport {
  int result = 0;               // >= 0: the program's exit code in the low byte; or a failure above
  std::string unstartable;      // the last program found that could not be started
  std::string reason;           // why it could not, as the system says
  bool no_interpreter = false;  // the interpreter was wanted and none is named
  std::string interpreter;      // the interpreter that could not be started
};

// Finds, starts and waits for the stage's program under the host's rules, with the handles and
// environment as they are: its program name as read is looked up; a built-in command, a batch
// file and a stage holding a here-document go to the interpreter with the name as written. A
// program whose arguments are more than the system takes ends the search there. Prints nothing.
LaunchReport launch_stage(Host& host, const Stage& stage);

// The file that starting the program name directly would run, found as a stage's program is (a
// name with a directory part is itself; else along PATH, after the current directory where the
// rules look there first), with the rule set's extensions tried; a batch file does not count,
// since it needs the interpreter. Empty when there is none.
std::string find_program(Host& host, std::string_view name);

// True when name as a whole is one of the rule set's built-in commands (ASCII case ignored where
// the rules say so).
bool is_builtin_command(const Rules& rules, std::string_view name);

// The message text for a stage that did not run ("<name>: program not found", "<path>: program
// cannot be started: <reason>", ...), or an empty string when it ran.
std::string launch_failure_text(const Stage& stage, const LaunchReport& report);

}  // namespace tavorin
