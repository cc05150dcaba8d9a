#include "execute/remote.h"

#include "execute/line_writer.h"
#include "execute/words.h"

namespace tavorin {

namespace {

constexpr std::string_view kScheme = "ssh://";
constexpr const char* kForm = " (the form is ssh://[user@]host[:port]/path)";

// Spelled out as ASCII ranges, so the locale has no say and a negative char is simply refused.
bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A user or host name that ssh takes as it is: letters, digits and ". _ -", not starting with
// '-' (which would be an option) or '.'.
bool plain_name(std::string_view name) {
  if (name.empty() || name[0] == '-' || name[0] == '.') return false;
  for (const char c : name)
    if (!is_letter_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// An IPv6 address as written between brackets: hexadecimal digits, ':' and '.', and a zone
// after '%' of letters and digits.
bool ipv6_address(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  const std::size_t zone = text.find('%');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // In "fe80::1%eth0" the '%' is at 7: bytes before it must be address characters, later ones
    // zone characters. A second '%' is refused, as it falls in the zone.
    if (zone != std::string_view::npos && i > zone) {
      if (!is_letter_or_digit(c) && c != '_' && c != '.' && c != '-') return false;
    } else if (i != zone && !hex && c != ':' && c != '.') {
      return false;
    }
  }
  // Refuses a '%' with no zone after it. Without a '%', zone is npos, which size() - 1 cannot
  // equal because text is not empty.
  return zone != text.size() - 1;
}

// The words of text split at blanks and tabs outside double quotes, which group.
std::string split_dos_words(std::string_view text, std::vector<std::string>& words) {
  // in_word is kept apart from word so that "" yields an empty word. Quotes may also sit mid-word:
  // a"b c"d gives ab cd.
  bool quoted = false, in_word = false;
  std::string word;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it must be cleared before reuse.
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) return "a double quote is left open";
  if (in_word) words.push_back(std::move(word));
  return {};
}

// word as a Windows program's start-up code splits it back from its command line: as it is when
// it holds no blank, tab or quote, else in double quotes, where a run of backslashes before a
// quote (the closing one included) is doubled and the quote gets one more.
std::string tail_word(std::string_view word) {
  // An empty word is quoted too, or it would vanish from the command line.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(word);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they precede a quote. One
    // backslash before a quote becomes three; before anything else the run is written unchanged.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + '"';
}

}  // namespace

bool is_ssh_operand(std::string_view operand) { return operand.starts_with(kScheme); }

std::string parse_ssh_operand(std::string_view operand, SshOperand& out) {
  out = SshOperand{};
  if (!is_ssh_operand(operand)) return std::string("not an ssh operand") + kForm;
  std::string_view rest = operand.substr(kScheme.size());
  // The first slash ends the authority and stays in the path, so an '@' or ':' further on belongs
  // to the path.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string("the operand names no path") + kForm;
  std::string_view authority = rest.substr(0, slash);
  out.path = std::string(rest.substr(slash));
  // Splitting at the last '@' leaves any earlier one in the user, where plain_name refuses it. An
  // empty user is refused as well.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    // Tested before plain_name because that message quotes the user, and this text may hold a
    // password.
    if (user.find(':') != std::string_view::npos)
      return "a password is not taken from the operand: let ssh ask for it, or use a key";
    if (!plain_name(user))
      return "the user '" + std::string(user) +
             "' is not a name of letters, digits, '.', '_' and '-'";
    out.user = std::string(user);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string("a '[' without its ']'") + kForm;
    const std::string_view address = authority.substr(1, close - 1);
    if (!ipv6_address(address)) return "'" + std::string(address) + "' is not an IPv6 address";
    out.host = std::string(address);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return std::string("the host ends at ']'") + kForm;
    if (!after.empty()) port = after.substr(1);
    if (after == ":") return "the port is empty";
  } else {
    // An IPv6 address without brackets fails here: "::1" splits at its first colon and leaves no
    // host.
    const std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return "the port is empty";
    }
    if (out.host.empty()) return std::string("the operand names no host") + kForm;
    if (!plain_name(out.host))
      return "the host '" + out.host + "' is not a name of letters, digits, '.', '_' and '-'";
  }
  if (!port.empty()) {
    unsigned long value = 0;
    for (const char c : port) {
      // The length test comes before any digit is added, so value stays at or below 99999 and
      // cannot overflow.
      if (c < '0' || c > '9' || port.size() > 5)
        return "the port '" + std::string(port) + "' is not a number from 1 to 65535";
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535)
      return "the port '" + std::string(port) + "' is not a number from 1 to 65535";
    out.port = std::string(port);
  }
  return {};
}

// Whenever a message is returned, words is empty, even if splitting had already produced some.
std::string split_ssh_command(const Rules& rules, std::string_view text,
                              std::vector<std::string>& words) {
  words.clear();
  std::string error;
  if (rules.command_quoting == CommandQuoting::Shell) {
    // split_shell_words returns only words, so an unclosed quote has to be caught beforehand.
    if (std::string fault = template_fault(rules, text); !fault.empty()) return fault;
    words = split_shell_words(text);
  } else {
    error = split_dos_words(text, words);
  }
  if (error.empty() && words.empty()) error = "it names no command";
  if (!error.empty()) words.clear();
  return error;
}

std::string remote_manifest_command(std::string_view program, std::string_view path, bool digests,
                                    bool links) {
  // Written under the POSIX rules whatever the local ones are, since the line is for the remote
  // shell. The "--" keeps a path starting with '-' from being read as an option.
  LineWriter writer(kPosixRules);
  writer.text(program);
  writer.text(" --no-config --manifest");
  if (digests) writer.text(" -c");
  if (links) writer.text(" --no-dereference");
  writer.text(" -- ");
  writer.value(path, std::string_view::npos);
  return writer.finish().text;
}

// {"ssh"} with the operand above gives ssh -T -l me -p 22 -- box and the remote command as one
// last argument. command supplies the program at index 0 and may bring options of its own.
std::vector<std::string> ssh_arguments(const Rules& rules, const std::vector<std::string>& command,
                                       const SshOperand& operand, std::string_view remote_command) {
  std::vector<std::string> argv = command;
  argv.emplace_back("-T");
  if (!operand.user.empty()) {
    argv.emplace_back("-l");
    argv.push_back(operand.user);
  }
  if (!operand.port.empty()) {
    argv.emplace_back("-p");
    argv.push_back(operand.port);
  }
  argv.emplace_back("--");
  argv.push_back(operand.host);
  argv.emplace_back(remote_command);
  // Has to come last, so that every argument added above is quoted; index 0, the program, is left
  // as it is.
  if (rules.argument_passing == ArgumentPassing::CommandTail)
    for (std::size_t i = 1; i < argv.size(); ++i) argv[i] = tail_word(argv[i]);
  return argv;
}

std::string remote_file_prefix(const SshOperand& operand) {
  std::string prefix;
  if (!operand.user.empty()) prefix = operand.user + "@";
  // A colon can only come from an IPv6 address, which the parser stores without brackets. They go
  // back on so that the final ':' is unambiguous: "me@[::1]:".
  if (operand.host.find(':') != std::string::npos)
    prefix += "[" + operand.host + "]";
  else
    prefix += operand.host;
  return prefix + ":";
}

const char* remote_path_refusal(std::string_view path) {
  if (path.find_first_of("*?[\\") != std::string_view::npos)
    return "scp, sftp and rsync read '*', '?', '[' and '\\' in a remote path as a pattern";
  return nullptr;
}

std::string remote_failure_reason(int status, std::string_view errors, std::string_view program) {
  // The last line with something on it, its line end and blanks around it dropped.
  std::string_view last;
  // Walks back line by line until one is not blank. "denied\r\n\n" takes three passes and gives
  // "denied". The end > 0 test keeps end - 1 from wrapping.
  for (std::size_t end = errors.size(); end > 0 && last.empty();) {
    const std::size_t start = errors.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = errors.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    last = line;
    if (start == std::string_view::npos) break;
    end = start;
  }
  std::string reason(last);
  // 127 is the shell's status for a command it cannot find. It is tested before the general case
  // so that the hint about the option is given along with the shell's own words.
  if (status == 127) {
    const std::string missing = "the remote program '" + std::string(program) +
                                "' was not found there (--remote-program names it)";
    return reason.empty() ? missing : missing + ": " + reason;
  }
  if (!reason.empty()) return reason;
  if (status == 0) return {};
  if (status < 0) return "ssh could not be waited for";
  // A signal arrives as its number times 256, so 2304 reads as signal 9; smaller positive values
  // are exit statuses.
  if (status >= 256 && status % 256 == 0)
    return "ssh was ended by signal " + std::to_string(status / 256);
  return "ssh ended with status " + std::to_string(status);
}

}  // namespace tavorin
