#include "execute/remote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorin {
namespace {

using Strings = std::vector<std::string>;

TEST(SshOperand, Parts) {
  const struct {
    const char* operand;
    const char* user;
    const char* host;
    const char* port;
    const char* path;
  } rows[] = {
      {"ssh://nas/backup/src", "", "nas", "", "/backup/src"},
      {"ssh://me@nas.local:2222/", "me", "nas.local", "2222", "/"},
      {"ssh://a_b-c@10.0.0.1/x y/'z'", "a_b-c", "10.0.0.1", "", "/x y/'z'"},
      {"ssh://[::1]:22/srv", "", "::1", "22", "/srv"},
      {"ssh://u@[fe80::1%eth0]/srv", "u", "fe80::1%eth0", "", "/srv"},
      {"ssh://host/a%20b", "", "host", "", "/a%20b"},  // no %-escapes
      {"ssh://host/@x:y", "", "host", "", "/@x:y"},
  };
  for (const auto& row : rows) {
    SshOperand op;
    ASSERT_EQ(parse_ssh_operand(row.operand, op), "") << row.operand;
    EXPECT_EQ(op.user, row.user) << row.operand;
    EXPECT_EQ(op.host, row.host) << row.operand;
    EXPECT_EQ(op.port, row.port) << row.operand;
    EXPECT_EQ(op.path, row.path) << row.operand;
  }
}

// Each row: an operand and the start of the reason it is refused. Nothing that ssh could read as
// an option, a second destination or shell syntax gets through.
TEST(SshOperand, Refusals) {
  const std::pair<const char*, const char*> rows[] = {
      {"ssh:/nas/x", "not an ssh operand"},
      {"SSH://nas/x", "not an ssh operand"},
      {"ssh://nas", "the operand names no path"},
      {"ssh:///x", "the operand names no host"},
      {"ssh://-oProxyCommand=x/y", "the host '-oProxyCommand=x' is not a name"},
      {"ssh://-l/x", "the host '-l' is not a name"},
      {"ssh://-u@nas/x", "the user '-u' is not a name"},
      {"ssh://@nas/x", "the user '' is not a name"},
      {"ssh://a@b@nas/x", "the user 'a@b' is not a name"},
      {"ssh://me:secret@nas/x", "a password is not taken from the operand"},
      {"ssh://na s/x", "the host 'na s' is not a name"},
      {"ssh://nas;rm/x", "the host 'nas;rm' is not a name"},
      {"ssh://n'a/x", "the host 'n'a' is not a name"},
      {"ssh://nas:/x", "the port is empty"},
      {"ssh://nas:0/x", "the port '0' is not a number from 1 to 65535"},
      {"ssh://nas:65536/x", "the port '65536' is not a number"},
      {"ssh://nas:22a/x", "the port '22a' is not a number"},
      {"ssh://nas:-1/x", "the port '-1' is not a number"},
      {"ssh://[::1/x", "a '[' without its ']'"},
      {"ssh://[nas]/x", "'nas' is not an IPv6 address"},
      {"ssh://[::1]x/y", "the host ends at ']'"},
      {"ssh://[::1]:/y", "the port is empty"},
  };
  for (const auto& [operand, reason] : rows) {
    SshOperand op;
    const std::string error = parse_ssh_operand(operand, op);
    EXPECT_TRUE(error.starts_with(reason)) << operand << " gives: " << error;
  }
}

TEST(SshCommand, WordsUnderEachRuleSet) {
  const struct {
    const Rules* rules;
    const char* text;
    Strings words;
    const char* error;
  } rows[] = {
      {&kPosixRules, "ssh", {"ssh"}, ""},
      {&kPosixRules,
       "  ssh  -F '/my dir/config'\t-o \"A=b c\" ",
       {"ssh", "-F", "/my dir/config", "-o", "A=b c"},
       ""},
      {&kPosixRules, "ssh -i a\\ b $HOME ~/x", {"ssh", "-i", "a b", "$HOME", "~/x"}, ""},
      {&kPosixRules, "ssh -F 'x", {}, "command line: unclosed"},
      {&kPosixRules, "   ", {}, "it names no command"},
      {&kWindowsRules,
       "\"C:\\Program Files\\OpenSSH\\ssh.exe\" -F c:\\cfg",
       {"C:\\Program Files\\OpenSSH\\ssh.exe", "-F", "c:\\cfg"},
       ""},
      {&kWindowsRules, "ssh -o \"A=b c\"d", {"ssh", "-o", "A=b cd"}, ""},
      {&kWindowsRules, "ssh \"x", {}, "a double quote is left open"},
      {&kDosRules, "", {}, "it names no command"},
  };
  for (const auto& row : rows) {
    Strings words;
    const std::string error = split_ssh_command(*row.rules, row.text, words);
    EXPECT_TRUE(error.starts_with(row.error)) << row.text << " gives: " << error;
    EXPECT_EQ(words, row.words) << row.text;
  }
}

// The path reaches the remote shell as one word, whatever it holds; the program is the user's
// text, which may be a path with options.
TEST(SshCommand, TheRemoteCommand) {
  EXPECT_EQ(remote_manifest_command("tavorin", "/backup/src", false, false),
            "tavorin --no-config --manifest -- /backup/src");
  EXPECT_EQ(remote_manifest_command("/opt/t/bin/tavorin", "/a b/it's;$(x)`y`\n", true, true),
            "/opt/t/bin/tavorin --no-config --manifest -c --no-dereference -- "
            "'/a b/it'\\''s;$(x)`y`\n'");
  EXPECT_EQ(remote_manifest_command("nice tavorin", "/-x", true, false),
            "nice tavorin --no-config --manifest -c -- /-x");
}

TEST(SshCommand, TheVector) {
  SshOperand op;
  ASSERT_EQ(parse_ssh_operand("ssh://me@nas:2222/x", op), "");
  EXPECT_EQ(ssh_arguments(kPosixRules, {"ssh", "-F", "cfg"}, op, "tavorin --manifest -- /x"),
            (Strings{"ssh", "-F", "cfg", "-T", "-l", "me", "-p", "2222", "--", "nas",
                     "tavorin --manifest -- /x"}));
  ASSERT_EQ(parse_ssh_operand("ssh://nas/x", op), "");
  EXPECT_EQ(ssh_arguments(kPosixRules, {"ssh"}, op, "c"), (Strings{"ssh", "-T", "--", "nas", "c"}));
  // A command tail that the program splits back into these words.
  EXPECT_EQ(ssh_arguments(kWindowsRules, {"C:\\Program Files\\ssh.exe", "-F", "c:\\my cfg\\"}, op,
                          "t -- '/a \"b\\\"'"),
            (Strings{"C:\\Program Files\\ssh.exe", "-F", "\"c:\\my cfg\\\\\"", "-T", "--", "nas",
                     "\"t -- '/a \\\"b\\\\\\\"'\""}));
}

TEST(SshCommand, HostPathForm) {
  const std::pair<const char*, const char*> rows[] = {
      {"ssh://nas/x", "nas:"},
      {"ssh://me@nas:2222/x", "me@nas:"},
      {"ssh://u@[::1]:22/x", "u@[::1]:"},
  };
  for (const auto& [operand, prefix] : rows) {
    SshOperand op;
    ASSERT_EQ(parse_ssh_operand(operand, op), "");
    EXPECT_EQ(remote_file_prefix(op), prefix);
  }
  for (const char* path : {"/a b", "/it's", "/$(x)", "/a\nb", "/x]y", "/~x"})
    EXPECT_EQ(remote_path_refusal(path), nullptr) << path;
  for (const char* path : {"/x*y", "/x?", "/[ab]", "/a\\b"})
    EXPECT_NE(remote_path_refusal(path), nullptr) << path;
}

// One row each: ssh's status and standard error, and the reason one message gives.
TEST(RemoteFailure, OneReasonFromSshsWordsOrItsStatus) {
  const struct {
    int status;
    const char* errors;
    const char* reason;
  } rows[] = {
      {0, "", ""},
      {255, "ssh: Could not resolve hostname nas: Name or service not known\r\n",
       "ssh: Could not resolve hostname nas: Name or service not known"},
      {255, "Warning: something\nuser@nas: Permission denied (publickey).\n\n  \n",
       "user@nas: Permission denied (publickey)."},
      {127, "bash: line 1: tavorin: command not found\n",
       "the remote program 'tavorin' was not found there (--remote-program names it): bash: line "
       "1: tavorin: command not found"},
      {127, "", "the remote program 'tavorin' was not found there (--remote-program names it)"},
      {1, "/nowhere: No such file or directory\n", "/nowhere: No such file or directory"},
      {255, "", "ssh ended with status 255"},
      {9 * 256, "", "ssh was ended by signal 9"},
      {-1, "", "ssh could not be waited for"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(remote_failure_reason(row.status, row.errors, "tavorin"), row.reason) << row.errors;
}

}  // namespace
}  // namespace tavorin
