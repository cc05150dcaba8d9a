/*
 * Finds a stage's program, starts it directly or through the command interpreter, and words the
 * failures. launch_stage uses one Launcher for one launch: launch chooses between interpreter and
 * search, try_candidate tests a single place, and the two start methods return an exit code or a
 * negative code while they write the details into the shared LaunchReport. launch_failure_text
 * reads that report afterwards. find_program walks the same places without starting anything and
 * passes over batch extensions as it tries them. The host's rules decide the candidates and their
 * order.
 */
#include "execute/launch.h"

#include <vector>

#include "execute/words.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// a and b equal, ASCII case ignored when ignore_case.
bool names_equal(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (ignore_case) {
      // In ASCII a small letter is its capital plus 0x20: 'A' is 0x41 and 'a' is 0x61. Other bytes
      // are compared as they are.
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    }
    if (x != y) return false;
  }
  return true;
}

// The elements of a PATH value, in order; an empty one stands for the current directory.
std::vector<std::string_view> path_elements(const Rules& rules, std::string_view path) {
  // The elements are views into path, so the text behind it must outlive them.
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(rules.path_list_separator, start);
    // With ':' as the separator, "/usr/bin::/bin" gives "/usr/bin", "" and "/bin"; the last
    // element runs to the end of the value.
    elements.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Under the DOS rules nothing after a last separator, or an empty value, adds no candidate.
  if (!rules.path_ends_in_empty_element && elements.back().empty()) elements.pop_back();
  return elements;
}

// Serves a single launch: too_long_ and the report carry what earlier tries found and are not
// reset.
class Launcher {
 public:
  Launcher(Host& host, const Stage& stage, LaunchReport& report)
      : host_(host), rules_(host.rules()), stage_(stage), report_(report) {}

  int launch() {
    const std::string_view name = stage_.program;
    // The last component, and the extension: from its leftmost '.' to the end of the name.
    bool has_directory = false;
    std::size_t dot = std::string_view::npos;
    // Going backwards, the last '.' met is the leftmost one, so x.y.bat has the extension .y.bat,
    // which is not .bat. The scan stops at a separator or drive colon, so dots in directory names
    // do not count.
    for (std::size_t i = name.size(); i-- > 0;) {
      if (is_separator(rules_, name[i]) || (rules_.drives && name[i] == ':')) {
        has_directory = true;
        break;
      }
      if (name[i] == '.') dot = i;
    }
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    // Decided from the stage alone, before any file is looked for; whether a named batch file
    // exists is left to the interpreter.
    if (is_builtin_command(rules_, name) || is_batch(extension) || stage_.here_document)
      return run_via_interpreter();
    const bool has_extension = !extension.empty();
    if (has_directory) return try_candidate(std::string(name), has_extension);

    int result = kLaunchFailed;
    if (rules_.current_directory_first) {
      result = try_candidate(std::string(name), has_extension);
      // Not found and found but not started both give a negative result, and the search goes on
      // unless the arguments were too long.
      if (result >= 0 || too_long_) return result;
    }
    const std::optional<std::string> path = host_.get_env("PATH");
    if (path) {
      for (std::string_view element : path_elements(rules_, *path)) {
        std::string candidate(element);
        // An empty element leaves the bare name, which means the current directory. "C:\BIN" gets
        // a separator added, "c:\bin\" already has one.
        if (!candidate.empty() && !ends_in_separator(rules_, last_char(rules_, candidate)))
          candidate += rules_.output_separator;
        candidate.append(name);
        result = try_candidate(candidate, has_extension);
        if (result >= 0 || too_long_) return result;
      }
    }
    return result == kInterpreterFailed ? kInterpreterFailed : kLaunchFailed;
  }

 private:
  bool is_batch(std::string_view extension) const {
    if (extension.empty()) return false;
    // The rule tables end with a null pointer.
    for (const char* const* b = rules_.batch_extensions; *b; ++b)
      if (names_equal(extension, *b, rules_.builtin_case_ignored)) return true;
    return false;
  }

  // Where the rules do not ask for an executable file, one that opens for reading is enough; its
  // handle is closed again at once.
  bool present(const std::string& path) {
    if (rules_.program_test == ProgramTest::Executable) return host_.is_executable(path);
    const int handle = host_.open_file(path, kOpenRead);
    if (handle < 0) return false;
    host_.close_file(handle);
    return true;
  }

  // One place: the file itself when the name has an extension or the rules try none, else
  // base with each extension in turn.
  int try_candidate(const std::string& path, bool has_extension) {
    if (has_extension || !rules_.program_extensions[0])
      return present(path) ? start_directly(path) : kLaunchFailed;
    // The first extension present decides for this place: when prog.com is there but cannot be
    // started, prog.exe beside it is not tried.
    for (const char* const* e = rules_.program_extensions; *e; ++e) {
      const std::string file = path + *e;
      if (!present(file)) continue;
      if (is_batch(*e)) return run_via_interpreter();
      return start_directly(file);
    }
    return kLaunchFailed;
  }

  int start_directly(const std::string& path) {
    std::vector<std::string> argv{path};
    // Either the argument text is handed over as one string, blanks kept, or it is split: -l 'a b'
    // becomes the two words -l and a b.
    if (rules_.argument_passing == ArgumentPassing::CommandTail) {
      argv.emplace_back(stage_.args);
    } else {
      for (std::string& word : split_shell_words(stage_.args)) argv.push_back(std::move(word));
    }
    const int result = host_.start_program(path, argv);
    if (result >= 0) return result;
    // A later failure overwrites these, so the report names the last program that would not start.
    report_.unstartable = path;
    report_.reason = host_.last_failure();
    too_long_ = result == kStartTooLong;
    return kLaunchFailed;
  }

  int run_via_interpreter() {
    std::optional<std::string> interpreter = host_.get_env("COMSPEC");
    // An empty COMSPEC counts as unset; the rules' default is then used where they have one.
    if (!interpreter || interpreter->empty()) {
      if (!rules_.default_interpreter) {
        report_.no_interpreter = true;
        return kInterpreterFailed;
      }
      interpreter = rules_.default_interpreter;
    }
    // A switch character of '/' gives /c, and '-' gives -c.
    const std::string option{host_.switch_char(), 'c'};
    std::vector<std::string> argv{*interpreter, option};
    // In the one-string form the blank is added even without arguments, so "." is passed as ". ".
    // Both forms use the name as written, since the interpreter does its own reading.
    if (rules_.interpreter_takes_one_string) {
      argv.push_back(std::string(stage_.name) + ' ' + stage_.args);
    } else {
      argv.emplace_back(stage_.name);
      argv.emplace_back(stage_.args);
    }
    const int result = host_.start_program(*interpreter, argv);
    if (result >= 0) return result;
    report_.interpreter = *interpreter;
    report_.reason = host_.last_failure();
    too_long_ = result == kStartTooLong;
    return kInterpreterFailed;
  }

  Host& host_;
  const Rules& rules_;
  const Stage& stage_;
  LaunchReport& report_;
  bool too_long_ = false;  // a start failed for the arguments: no other place can help
};

}  // namespace

// No part of a name is cut off before comparing, so dir.exe and cd.. do not match.
bool is_builtin_command(const Rules& rules, std::string_view name) {
  for (const char* const* b = rules.builtin_commands; *b; ++b)
    if (names_equal(name, *b, rules.builtin_case_ignored)) return true;
  return false;
}

// Repeats the search of Launcher, so a change to the places or their order there has to be made
// here too.
std::string find_program(Host& host, std::string_view name) {
  const Rules& rules = host.rules();
  bool has_directory = false, has_extension = false;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (is_separator(rules, name[i]) || (rules.drives && name[i] == ':')) {
      has_directory = true;
      break;
    }
    if (name[i] == '.') has_extension = true;
  }
  auto present = [&](const std::string& path) {
    if (rules.program_test == ProgramTest::Executable) return host.is_executable(path);
    const int handle = host.open_file(path, kOpenRead);
    if (handle < 0) return false;
    host.close_file(handle);
    return true;
  };
  // The file at path, or with each extension of the rules in turn.
  auto candidate = [&](const std::string& path) -> std::string {
    if (has_extension || !rules.program_extensions[0]) return present(path) ? path : std::string();
    for (const char* const* e = rules.program_extensions; *e; ++e) {
      bool batch = false;
      for (const char* const* b = rules.batch_extensions; *b; ++b)
        batch = batch || names_equal(*e, *b, rules.builtin_case_ignored);
      // The launch would hand a batch file to the interpreter; here the next extension or place is
      // tried instead.
      if (!batch && present(path + *e)) return path + *e;
    }
    return {};
  };
  // Otherwise an empty name would be searched for as a bare extension, such as .com.
  if (name.empty()) return {};
  if (has_directory) return candidate(std::string(name));
  if (rules.current_directory_first)
    if (std::string found = candidate(std::string(name)); !found.empty()) return found;
  const std::optional<std::string> path = host.get_env("PATH");
  if (!path) return {};
  for (std::string_view element : path_elements(rules, *path)) {
    std::string place(element);
    if (!place.empty() && !ends_in_separator(rules, last_char(rules, place)))
      place += rules.output_separator;
    place.append(name);
    if (std::string found = candidate(place); !found.empty()) return found;
  }
  return {};
}

LaunchReport launch_stage(Host& host, const Stage& stage) {
  LaunchReport report;
  // The launcher writes the other fields through its reference while it runs; the code it returns
  // is stored last.
  report.result = Launcher(host, stage, report).launch();
  return report;
}

std::string launch_failure_text(const Stage& stage, const LaunchReport& report) {
  const std::string name = stage.program;
  const std::string why = report.reason.empty() ? "" : ": " + report.reason;
  if (report.result == kInterpreterFailed) {
    // A name here means an interpreter was tried and failed; without one, none was named at all.
    if (!report.interpreter.empty())
      return report.interpreter + ": command interpreter cannot be started" + why;
    return name + ": no command interpreter: COMSPEC is not set";
  }
  if (report.result != kLaunchFailed) return {};
  // Comes before "not found": a program that was found but would not start is the more useful
  // news, even if later places held nothing.
  if (!report.unstartable.empty()) return report.unstartable + ": program cannot be started" + why;
  // A stage such as "< in" has no program name, so its argument text is shown instead.
  if (name.empty()) return std::string("no program name in \"") + stage.args + "\"";
  return name + ": program not found";
}

}  // namespace tavorin
