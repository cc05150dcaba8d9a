#include "execute/xsystem.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "execute/launch.h"
#include "kernel/names.h"

namespace tavorin {

namespace {

// The handles a stage changes, each saved before its first change and put back afterwards.
class SavedHandles {
 public:
  explicit SavedHandles(Host& host) : host_(host) {}
  ~SavedHandles() { restore(); }

  // Makes handle h a copy of from, first saving h.
  void redirect(int from, int h) {
    save(h);
    host_.force_duplicate_handle(from, h);
  }
  // Closes handle h, first saving it.
  void close(int h) {
    save(h);
    host_.close_file(h);
  }
  // Opens path with mode and makes handle h a copy of it; false when it cannot be opened (h is
  // then unchanged).
  bool redirect_file(const char* path, unsigned mode, int h) {
    const int file = host_.open_file(path, mode);
    if (file < 0) return false;
    // The program writes through the handle itself: an append starts at the end, set here.
    if (mode & kOpenAppend) host_.seek_file(file, 0, Seek::End);
    redirect(file, h);
    host_.close_file(file);
    return true;
  }
  // Puts every handle back as it was.
  void restore() {
    for (int h = kMappedHandles - 1; h >= 0; --h) {
      if (!saved_[h]) continue;
      if (copy_[h] >= 0) {
        host_.force_duplicate_handle(copy_[h], h);
        host_.close_file(copy_[h]);
      } else {
        host_.close_file(h);
      }
      saved_[h] = false;
    }
  }

 private:
  void save(int h) {
    if (saved_[h]) return;
    saved_[h] = true;
    copy_[h] = host_.duplicate_handle(h);  // -1: it was not open
  }

  Host& host_;
  bool saved_[kMappedHandles] = {};
  int copy_[kMappedHandles] = {};
};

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

// Installs CMDLINE for a stage: its name, a blank and its argument text; removes it when the
// system would not pass a string so long on.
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
  if (!host.set_env("CMDLINE", block + sizeof kPrefix - 1)) host.unset_env("CMDLINE");
  host.release(block);
}

// Applies the stage's redirections and duplications in the order written; false, after telling
// why, when a file cannot be opened.
bool apply_redirections(Host& host, const Stage& stage, SavedHandles& saved,
                        const std::function<void(std::string_view)>& tell) {
  for (std::size_t r = 0; r < stage.redirection_count; ++r) {
    const Redirection& redirection = stage.redirections[r];
    if (redirection.duplicate) {
      saved.redirect(redirection.source, redirection.handle);
      continue;
    }
    if (redirection.close) {
      saved.close(redirection.handle);
      continue;
    }
    if (saved.redirect_file(redirection.file, redirection.mode, redirection.handle)) continue;
    std::string reason = host.last_failure();
    if (reason.empty()) reason = "cannot be opened";
    tell(std::string(redirection.file) + ": " + reason);
    return false;
  }
  return true;
}

// The launch result of a stage whose redirection failed: exit code 1, as the shell gives it.
constexpr int kRedirectionFailed = 1;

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

int xsystem(Host& host, std::string_view line, const std::function<void(std::string_view)>& tell) {
  const Rules& rules = host.rules();
  host.flush_output();
  host.hold_signals();
  Stage* first = parse_command_line(host, rules, line);
  std::string directory;
  bool have_directory = false;
  PipeFile pipe_out("p1XXXXXX"), pipe_in("p2XXXXXX");
  int last = 0;
  int signal = 0;
  for (Stage* stage = first; stage && !signal; stage = stage->next) {
    set_command_line(host, *stage);
    {
      SavedHandles saved(host);
      if (pipe_in.handle >= 0 && host.seek_file(pipe_in.handle, 0, Seek::Set) == 0)
        saved.redirect(pipe_in.handle, 0);
      if (stage->next) {
        if (!have_directory) directory = temp_directory(host);
        have_directory = true;
        pipe_out.recreate(host, directory);
        if (pipe_out.handle >= 0) saved.redirect(pipe_out.handle, 1);
      }
      if (apply_redirections(host, *stage, saved, tell)) {
        const LaunchReport report = launch_stage(host, *stage);
        last = report.result;
        saved.restore();
        const std::string failure = launch_failure_text(*stage, report);
        if (!failure.empty()) tell(failure);
      } else {
        last = kRedirectionFailed;
      }
    }
    signal = host.held_signal();
    // The file just written becomes the next stage's standard input.
    if (stage->next) std::swap(pipe_out, pipe_in);
  }
  pipe_in.discard(host);
  pipe_out.discard(host);
  release_stages(host, first);
  if (!signal) signal = host.held_signal();
  host.release_signals();
  if (signal) host.end_by_signal(signal);
  return status_of_launch(last);
}

int xsystem(Host& host, std::string_view line, std::string_view message_prefix) {
  const std::string prefix(message_prefix);
  return xsystem(host, line, [&](std::string_view text) {
    host.write_error(prefix + ": " + std::string(text) + "\n");
  });
}

}  // namespace tavorin
