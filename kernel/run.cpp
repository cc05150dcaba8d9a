#include "kernel/run.h"

#include <cstdlib>

#include "kernel/names.h"

namespace tavorin {

void print_message(Run& run, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 3);
  line.append(prefix).append(": ").append(text);
  // On a terminal, a name's control bytes must not rewrite the screen.
  if (run.host.error_is_terminal()) line = terminal_safe(run.rules, line);
  line += '\n';
  run.host.write_error(line);
}

void report_trouble(Run& run, std::string_view what, std::string_view reason) {
  // The listing so far goes first, so that the message stands where the walk met the trouble
  // when both streams go to one file.
  flush_emitted(run);
  std::string text;
  text.reserve(what.size() + reason.size() + 2);
  text.append(what).append(": ").append(reason);
  print_message(run, run.program_name, text);
  run.troubled = true;
  ++run.troubles;
}

void fatal(Run& run, std::string_view text) {
  print_message(run, run.program_name, text);
  run.host.exit(run.failure_status);
  std::abort();  // not reached: the host's exit does not return
}

// Ends the run after standard output has failed.
[[noreturn]] static void output_failed(Run& run) {
  const OutputFailure failure = run.host.output_failure();
  if (!failure.reader_gone) print_message(run, run.program_name, "write error: " + failure.reason);
  run.host.exit(run.failure_status);
  std::abort();  // not reached
}

void emit(Run& run, std::string_view text) {
  if (!run.host.write_output(text)) output_failed(run);
}

void flush_emitted(Run& run) {
  if (!run.host.flush_output()) output_failed(run);
}

void end_run(Run& run, int status) {
  flush_emitted(run);
  run.host.exit(status);
  std::abort();  // not reached
}

}  // namespace tavorin
