#include "execute/xsystem.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "execute/launch.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// A handle as it was before a redirection, for putting it back.
struct Saved {
  bool active = false;  // a redirection is in force
  int copy = -1;        // a copy of the handle as it was; -1: it was not open
};

// Makes handle h a copy of from, first saving h.
Saved redirect_to(Host& host, int from, int h) {
  Saved saved;
  saved.active = true;
  saved.copy = host.duplicate_handle(h);
  host.force_duplicate_handle(from, h);
  return saved;
}

// Opens path with mode and makes handle h a copy of it; inactive when the file cannot be
// opened (h is then unchanged).
Saved redirect_handle(Host& host, const char* path, unsigned mode, int h) {
  const int file = host.open_file(path, mode);
  if (file < 0) return {};
  // The program writes through the handle itself: an append starts at the end, set here.
  if (mode & kOpenAppend) host.seek_file(file, 0, Seek::End);
  Saved saved = redirect_to(host, file, h);
  host.close_file(file);
  return saved;
}

// Puts handle h back as it was saved; the slot is inactive afterwards.
void restore_handle(Host& host, Saved& saved, int h) {
  if (!saved.active) return;
  if (saved.copy >= 0) {
    host.force_duplicate_handle(saved.copy, h);
    host.close_file(saved.copy);
  } else {
    host.close_file(h);
  }
  saved = {};
}

void apply_handle_map(Host& host, Stage& stage) {
  for (int h = 0; h < kMappedHandles; ++h) {
    if (stage.handle_map[h] == h) continue;
    stage.saved_handles[h] = static_cast<std::int16_t>(host.duplicate_handle(h));
    host.force_duplicate_handle(stage.handle_map[h], h);
  }
}

void undo_handle_map(Host& host, Stage& stage) {
  for (int h = 0; h < kMappedHandles; ++h) {
    if (stage.handle_map[h] == h) continue;
    Saved saved{true, stage.saved_handles[h]};
    restore_handle(host, saved, h);
  }
}

// One of the two files that stand in for a pipe.
struct PipeFile {
  explicit PipeFile(const char* name_template) : name_template(name_template) {}
  const char* name_template;
  std::string name;  // the path, once a file has been created
  int handle = -1;   // open while the file is in use

  // Makes the file anew, empty: the old one (of an earlier stage) is deleted first, so that
  // nothing but a new file is ever written.
  void recreate(Host& host, std::string_view directory) {
    discard(host);
    handle = create_temp_file(host, directory, name_template, name);
  }
  void discard(Host& host) {
    if (handle >= 0) host.close_file(handle);
    handle = -1;
    if (!name.empty()) host.delete_file(name);
    name.clear();
  }
};

// Installs CMDLINE for a stage: its name, a blank and its argument text.
void set_command_line(Host& host, const Stage& stage) {
  static constexpr char kPrefix[] = "CMDLINE=";
  const std::size_t name = std::strlen(stage.name), args = std::strlen(stage.args);
  auto* block = static_cast<char*>(alloc_or_exit(host, name + args + 10));
  std::memcpy(block, kPrefix, sizeof kPrefix - 1);
  char* p = block + sizeof kPrefix - 1;
  std::memcpy(p, stage.name, name);
  p[name] = ' ';
  std::memcpy(p + name + 1, stage.args, args);
  p[name + 1 + args] = '\0';
  host.set_env("CMDLINE", block + sizeof kPrefix - 1);  // a failure to install is ignored
  host.release(block);
}

}  // namespace

int status_of_launch(int result) {
  if (result >= 0) return static_cast<std::int16_t>((result % 256) * 256);
  if (result == kInterpreterFailed) return 0x007F;
  return static_cast<std::int16_t>(0xFF00);
}

std::string temp_directory(Host& host) {
  const Rules& rules = host.rules();
  std::string directory = rules.temp_dir_default;
  for (const char* const* v = rules.temp_dir_variables; *v; ++v) {
    std::optional<std::string> value = host.get_env(*v);
    if (value && !value->empty()) {
      directory = std::move(*value);
      break;
    }
  }
  if (!directory.empty() && !is_separator(rules, last_char(rules, directory)))
    directory += rules.output_separator;
  return directory;
}

int create_temp_file(Host& host, std::string_view directory, std::string_view name_template,
                     std::string& name) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06ld", host.process_id() % 1000000);
  const std::size_t xs = name_template.size() - 6;
  std::string path = std::string(directory) + std::string(name_template.substr(0, xs)) + digits;
  const std::size_t first = directory.size() + xs;
  for (char letter = '0'; letter <= 'z'; letter = letter == '0' ? 'a' : letter + 1) {
    if (letter != '0') path[first] = letter;
    const int handle = host.create_new_file(path);
    if (handle >= 0) {
      name = path;
      return handle;
    }
  }
  return -1;
}

int xsystem(Host& host, std::string_view line, std::string_view message_prefix) {
  const Rules& rules = host.rules();
  host.flush_output();
  Stage* first = parse_command_line(host, rules, line);
  std::string directory;
  bool have_directory = false;
  PipeFile pipe_out("p1XXXXXX"), pipe_in("p2XXXXXX");
  Saved pipe_out_save, input_save, output_save, pipe_in_save;
  int last = 0;
  for (Stage* stage = first; stage; stage = stage->next) {
    set_command_line(host, *stage);
    if (stage->next) {
      if (!have_directory) directory = temp_directory(host);
      have_directory = true;
      pipe_out.recreate(host, directory);
      if (pipe_out.handle >= 0) pipe_out_save = redirect_to(host, pipe_out.handle, 1);
    }
    if (stage->input_file)
      input_save = redirect_handle(host, stage->input_file, stage->input_mode, 0);
    if (stage->output_file)
      output_save = redirect_handle(host, stage->output_file, stage->output_mode, 1);
    apply_handle_map(host, *stage);
    const LaunchReport report = launch_stage(host, *stage);
    last = report.result;
    undo_handle_map(host, *stage);
    restore_handle(host, input_save, 0);
    restore_handle(host, output_save, 1);
    restore_handle(host, pipe_out_save, 1);
    restore_handle(host, pipe_in_save, 0);
    const std::string failure = launch_failure_text(*stage, report);
    if (!failure.empty()) host.write_error(std::string(message_prefix) + ": " + failure + "\n");
    if (stage->next) {
      // The file just written becomes the next stage's standard input.
      std::swap(pipe_out, pipe_in);
      if (pipe_in.handle >= 0 && host.seek_file(pipe_in.handle, 0, Seek::Set) == 0)
        pipe_in_save = redirect_to(host, pipe_in.handle, 0);
    }
  }
  pipe_in.discard(host);
  pipe_out.discard(host);
  release_stages(host, first);
  return status_of_launch(last);
}

}  // namespace tavorin
