// A side of a comparison on another machine, reached over ssh: the operand's form
// (ssh://[user@]host[:port]/path), the words of the ssh command, the command that has the other
// machine write the manifest of its tree, and the host:path form by which commands name its
// files. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

namespace tavorin {

// An operand ssh://[user@]host[:port]/path, taken apart.
struct SshOperand {
  std::string user;  // empty: as ssh chooses (its configuration, the local user)
  std::string host;  // a name or address as ssh takes it; an IPv6 address without brackets
  std::string port;  // digits; empty: as ssh chooses
  std::string path;  // absolute on that machine, as given (no %-escapes are read)
};

// True when operand has the form of an ssh operand (it begins with "ssh://").
bool is_ssh_operand(std::string_view operand);

// Takes operand apart into out: an empty text, or why it is not an ssh operand this program
// can reach. The user and the host are refused where ssh could read them otherwise (an option,
// a second '@', blanks or quotes, a password).
std::string parse_ssh_operand(std::string_view operand, SshOperand& out);

// The words of an ssh command (the text of TAVORIN_SSH, else "ssh"), split as the rule set's
// users write a command: under the POSIX rules as the shell splits words, without expanding
// anything (quotes, backslashes); under the DOS rules at blanks and tabs outside double quotes,
// a double quote grouping and a backslash an ordinary byte (C:\Program Files\...). An empty
// text, or why the text gives no command (no word, a quote left open), with the words in words.
std::string split_ssh_command(const Rules& rules, std::string_view text,
                              std::vector<std::string>& words);

// What the other machine is to run: program (the text of --remote-program, taken as the start
// of a command line for its shell, so that it may name a path or hold options), then the
// options of a manifest of path (--no-config, so that no configuration file there changes what
// it writes; -c for digests; --no-dereference for links as links), path quoted for a POSIX
// shell, which is what ssh runs a command with there.
std::string remote_manifest_command(std::string_view program, std::string_view path, bool digests,
                                    bool links);

// The vector ssh is started with under the rules: the command's words, -T (no terminal, which
// would mix its output with messages and change its line ends), -l user and -p port where the
// operand gives them, "--" so that nothing after it is read as an option, the host, and the
// remote command. Where the rules hand a program its arguments as a command tail, each word
// after the first is written as the program's own splitter reads it back (double quotes, and
// backslashes before a quote doubled).
std::vector<std::string> ssh_arguments(const Rules& rules, const std::vector<std::string>& command,
                                       const SshOperand& operand, std::string_view remote_command);

// "[user@]host:" (an IPv6 address in brackets): what comes before a path of that machine in the
// host:path form that scp, sftp and rsync take. The port has no place in it.
std::string remote_file_prefix(const SshOperand& operand);

// Why a path of the other machine cannot be given as host:path (empty: it can): the tools that
// take that form read '*', '?', '[' and '\' in the path of a file they copy from as a pattern,
// and so could reach other files.
const char* remote_path_refusal(std::string_view path);

// Why the other machine's side failed, as one message says it: ssh's own reason (the last line
// of what it and the remote command wrote to standard error) where there is one, else what the
// status tells (status as ProgramOutput::finish gives it: an exit code, or a signal number times
// 256). With a missing remote program (status 127), the reason says so and names program.
// Empty when status is 0 and nothing was written.
std::string remote_failure_reason(int status, std::string_view errors, std::string_view program);

}  // namespace tavorin
