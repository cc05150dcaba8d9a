// The pipeline runner, the entry of the execution module: one command line run stage by stage,
// neighbouring stages joined by temporary files in place of pipes, with each stage's
// redirections and handle duplications, and a wait-style status.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "execute/stage.h"
#include "host/host.h"

namespace tavorin {

// Runs line and returns its status: the last stage's exit code times 256 (as a signed 16-bit
// value), 127 when the last stage needed an interpreter that could not be had, 0xFF00 (-256)
// when its program could not be found or started. Standard output is flushed first. Each stage
// gets CMDLINE (left unset when the system would not pass it on), its pipe files and then its
// redirections and duplications in the order written; a file that cannot be opened is told
// ("<file>: <reason>") and that stage does not run (its exit code is 1). A stage that does not
// run gets one message through tell (its text, without prefix or line end); the stages after
// it still run. An interrupt, hang-up or termination meanwhile removes the pipe files and puts
// the handles back, and then ends the process by that signal. Exhausted memory ends the process
// with the module's message.
int xsystem(Host& host, std::string_view line, const std::function<void(std::string_view)>& tell);

// The same, with each message written to standard error as "<message_prefix>: <text>".
int xsystem(Host& host, std::string_view line, std::string_view message_prefix);

// The status xsystem makes from a launch result.
int status_of_launch(int result);

// The directory for the pipe files, with a separator at its end unless it is the current
// directory (""): the first rule-set variable that is set and not empty, else the rules' default.
std::string temp_directory(Host& host);

// Creates a new file (never an existing one or a link) from directory and a template ending in
// six X characters: the X's are the process identifier in six digits, then, while that cannot be
// created, the same with 'a' to 'z' in the first place. The handle (read and write), or -1 when
// no name could be created; name receives the path created.
int create_temp_file(Host& host, std::string_view directory, std::string_view name_template,
                     std::string& name);

}  // namespace tavorin
