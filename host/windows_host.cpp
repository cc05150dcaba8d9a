// The Windows host: the platform services on Win32 and the C runtime, under the DOS rules.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/local_time.h"
#include "host/native_host.h"

// The argument vector is split by the C runtime but never wildcard-expanded by it: the program
// expands wildcards itself.
extern "C" {
int _dowildcard = 0;
}

namespace tavorin {
namespace {

// Largest count handed to one _read or _write call, whose count is an unsigned int.
constexpr std::size_t kMostPerCall = 1u << 30;
// FILETIME ticks (100 ns) from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

// The rule set of this host: the DOS rules with the character set of the ANSI code page.
Rules rules_for_code_page(UINT code_page) {
  Rules rules = kDosRules;
  // Only Shift-JIS has a lead-byte table in the rules; other code pages scan byte by byte.
  rules.charset = code_page == 932 ? Charset::ShiftJis : Charset::SingleByte;
  return rules;
}

// path in the spelling the Win32 calls take, '/' turned into '\'; false when it holds a NUL,
// which no Win32 name can.
bool native_path(std::string_view path, std::string& out) {
  if (path.find('\0') != std::string_view::npos) return false;
  out.assign(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Fills out from a Win32 call that gives the length it wrote, or the size it needs when the
// buffer is too small, or 0 on an error.
template <typename Call>
bool with_buffer(std::string& out, Call call) {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    DWORD n = call(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return false;
    if (n < buffer.size()) {
      out.assign(buffer.data(), n);
      return true;
    }
    buffer.resize(n + 1);
  }
}

// The program's full path, however long.
std::string module_path() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Length of the program's own name at the start of a command line, as the C runtime's splitter
// takes it: double quotes toggle quoting (and are not part of the name), and the name ends at
// the first blank outside quotes.
std::size_t program_name_length(std::string_view line) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(static_cast<char>(c))) {
      break;
    } else if (IsDBCSLeadByte(c) && i + 1 < line.size()) {
      ++i;  // a double-byte character: its second byte is never a quote or a blank
    }
  }
  return i;
}

// The command tail of a command line: what follows the program's name and the blanks after it.
std::string tail_of(std::string_view line) {
  std::size_t i = program_name_length(line);
  while (i < line.size() && is_blank(line[i])) ++i;
  return std::string(line.substr(i));
}

// True when the last character of s is a backslash, not the second byte of a double-byte one.
bool ends_in_backslash(std::string_view s) {
  bool last = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    last = s[i] == '\\';
    if (IsDBCSLeadByte(static_cast<unsigned char>(s[i]))) ++i;
  }
  return last;
}

// True when s cannot be one argument of a command line: it holds a NUL, or it ends in the lead
// byte of a double-byte character, which would take the separator after it as its second byte.
bool cannot_pass(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return true;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (IsDBCSLeadByte(static_cast<unsigned char>(s[i])) && ++i == s.size()) return true;
  return false;
}

// The command line of a started program as the DOS start service makes it: the program's path
// in double quotes, then each further element of argv after a blank, unchanged: the command
// tail, which the program splits itself. False when the path cannot stand in quotes or an
// element holds a NUL.
bool build_command_line(std::string_view path, const std::vector<std::string>& argv,
                        std::string& line) {
  if (cannot_pass(path) || path.find('"') != std::string_view::npos) return false;
  line = "\"";
  line.append(path);
  line += '"';
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].find('\0') != std::string::npos) return false;
    line += ' ';
    line += argv[i];
  }
  return true;
}

// Calendar seconds of a FILETIME, rounded towards minus infinity.
std::int64_t unix_seconds(const FILETIME& ft) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  std::int64_t t = static_cast<std::int64_t>(ticks - static_cast<std::uint64_t>(kUnixEpochTicks));
  return t / kTicksPerSecond - (t % kTicksPerSecond < 0 ? 1 : 0);
}

// The packed DOS date and time of a last-write time, in local time; when the packing cannot
// hold it (a year outside 1980-2107), its full calendar seconds instead.
void set_time(const FILETIME& written, FindRecord& out) {
  FILETIME local;
  SYSTEMTIME st;
  if (FileTimeToLocalFileTime(&written, &local) && FileTimeToSystemTime(&local, &st) &&
      st.wYear >= 1980 && st.wYear <= 2107) {
    out.dos_date =
        static_cast<std::uint16_t>(st.wDay | (st.wMonth << 5) | ((st.wYear - 1980) << 9));
    out.dos_time =
        static_cast<std::uint16_t>((st.wSecond / 2) | (st.wMinute << 5) | (st.wHour << 11));
    out.has_full_time = false;
    out.full_time = 0;
    return;
  }
  out.dos_date = 0;
  out.dos_time = 0;
  out.has_full_time = true;
  out.full_time = unix_seconds(written);
}

// Identity and attributes of what path names, following links; false when it cannot be opened.
bool open_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// The attribute bits a DOS find record carries.
constexpr DWORD kDosAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                    FILE_ATTRIBUTE_ARCHIVE;

// A directory as the path it was opened by: the Win32 calls take whole paths.
class WindowsDirectory : public Directory {
 public:
  explicit WindowsDirectory(std::string path) : path(std::move(path)) {}
  std::string path;  // native spelling
};

// True when name holds a '/' or '\' of its own (not the second byte of a double-byte
// character): it is then no single entry name.
bool has_separator(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/' || name[i] == '\\') return true;
    if (IsDBCSLeadByte(static_cast<unsigned char>(name[i]))) ++i;
  }
  return false;
}

// path, a '\' unless it already ends in a separator or a drive's ':', and name.
std::string join_native(const std::string& path, std::string_view name) {
  std::string out = path;
  if (!out.empty() && !ends_in_backslash(out) && out.back() != '/' && out.back() != ':')
    out += '\\';
  out.append(name);
  return out;
}

class WindowsSearch : public Search {
 public:
  WindowsSearch(HANDLE handle, std::string directory, std::uint8_t mask)
      : handle(handle), directory(std::move(directory)), mask(mask) {}
  ~WindowsSearch() override { FindClose(handle); }

  HANDLE handle;
  std::string directory;  // the pattern's directory part with its separator, for identities
  std::uint8_t mask;
};

constexpr OpenFlagValues kOpenFlags = {_O_RDONLY, _O_WRONLY, _O_RDWR,  _O_CREAT,
                                       _O_TRUNC,  _O_APPEND, _O_BINARY | _O_NOINHERIT};

class WindowsHost : public NativeHost {
 public:
  WindowsHost(int argc, char** argv)
      : rules_(rules_for_code_page(GetACP())), argc_(argc), argv_(argv) {}

  const Rules& rules() const override { return rules_; }

  std::vector<std::string> arguments() override {
    std::vector<std::string> args;
    args.push_back(module_path());
    for (int i = 1; i < argc_; ++i) args.emplace_back(argv_[i] ? argv_[i] : "");
    return args;
  }

  std::string command_tail() override {
    const char* line = GetCommandLineA();
    return line ? tail_of(line) : std::string();
  }

  bool file_status(std::string_view path, FileStatus& out) override {
    // Like the DOS query: no wildcards, and a bare drive names no entry.
    if (path.find_first_of("?*") != std::string_view::npos) return false;
    if (path.size() == 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
    std::string name;
    if (!native_path(path, name)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return false;
    DWORD attributes = data.dwFileAttributes;
    std::int64_t size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                  data.nFileSizeLow);
    FileId id;
    // A directory's identity serves loop detection; a link is described by what it points to.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      BY_HANDLE_FILE_INFORMATION info;
      if (open_identity(name, info)) {
        attributes = info.dwFileAttributes;
        size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                         info.nFileSizeLow);
        id = id_of(info);
      }
    }
    out.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.is_regular = !out.is_directory;
    out.size = out.is_directory ? 0 : size;
    out.id = id;
    return true;
  }

  bool exists(std::string_view path) override {
    std::string name;
    return native_path(path, name) && GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool is_executable(std::string_view path) override {
    std::string name;
    if (!native_path(path, name)) return false;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  int current_drive() override { return _getdrive(); }

  // The current drive's directory, or another drive's as the system keeps it per drive (its
  // root when none was set); false for a drive that does not exist.
  bool current_directory(int drive, std::string& out) override {
    if (drive < 0 || drive > 26) return false;
    if (drive == 0 || drive == _getdrive())
      return with_buffer(out, [](DWORD size, char* buffer) {
        return GetCurrentDirectoryA(size, buffer);
      });
    const char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    if (GetDriveTypeA(root) <= DRIVE_NO_ROOT_DIR) return false;
    const char bare_drive[] = {root[0], ':', '\0'};
    if (!with_buffer(out, [&](DWORD size, char* buffer) {
          return GetFullPathNameA(bare_drive, size, buffer, nullptr);
        }))
      return false;
    // Spelled like a current directory: no trailing separator except at the root.
    if (out.size() > 3 && ends_in_backslash(out)) out.pop_back();
    return true;
  }

  std::unique_ptr<Directory> open_directory(const Directory* parent,
                                            std::string_view name) override {
    std::string path;
    if (parent) {
      if (has_separator(name)) return nullptr;
      path = join_native(static_cast<const WindowsDirectory*>(parent)->path, name);
    } else if (!native_path(name, path)) {
      return nullptr;
    }
    if (path.find('\0') != std::string::npos) return nullptr;
    // A bare drive ("c:") names that drive's current directory.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return nullptr;
    return std::make_unique<WindowsDirectory>(std::move(path));
  }

  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out) override {
    return find_first(join_native(static_cast<const WindowsDirectory&>(dir).path, pattern), mask,
                      out);
  }

  int open_file_in(const Directory& dir, std::string_view name, unsigned mode) override {
    if (has_separator(name)) return -1;
    return open_file(join_native(static_cast<const WindowsDirectory&>(dir).path, name), mode);
  }

  std::unique_ptr<Search> find_first(std::string_view pattern, std::uint8_t mask,
                                     FindRecord& out) override {
    std::string name;
    if (!native_path(pattern, name)) return nullptr;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileExA(name.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
      h = FindFirstFileA(name.c_str(), &data);  // a system without the basic search
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::size_t cut = name.find_last_of("\\:");
    auto search = std::make_unique<WindowsSearch>(
        h, cut == std::string::npos ? std::string() : name.substr(0, cut + 1), mask);
    if (take(*search, data, out)) return search;
    if (!find_next(*search, out)) return nullptr;
    return search;
  }

  bool find_next(Search& search, FindRecord& out) override {
    auto& s = static_cast<WindowsSearch&>(search);
    WIN32_FIND_DATAA data;
    while (FindNextFileA(s.handle, &data))
      if (take(s, data, out)) return true;
    return false;
  }

  std::optional<std::int64_t> make_time(const LocalTime& local) override {
    std::tm tm = to_tm(local);
    std::time_t result = std::mktime(&tm);
    if (result == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(result);
  }

  std::optional<LocalTime> local_time(std::int64_t seconds) override {
    std::time_t value = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_s(&tm, &value) != 0) return std::nullopt;
    return from_tm(tm);
  }

  // Handles opened here are not passed on to started programs; those that a program is to get
  // are copied onto 0, 1 or 2 first, and such copies are inherited.
  int open_file(std::string_view path, unsigned mode) override {
    std::string name;
    if (!native_path(path, name)) return -1;
    int fd = _open(name.c_str(), open_flags(mode, kOpenFlags), _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
      _close(fd);
      return -1;
    }
    return fd;
  }

  int create_new_file(std::string_view path) override {
    std::string name;
    if (!native_path(path, name)) return -1;
    return _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
  }

  std::int64_t read_file(int handle, void* buffer, std::size_t count) override {
    unsigned chunk = static_cast<unsigned>(count < kMostPerCall ? count : kMostPerCall);
    return _read(handle, buffer, chunk);
  }

  bool close_file(int handle) override { return _close(handle) == 0; }

  // Saved copies of handles are not passed on to started programs, and never take a number
  // that a command line's handle duplication can name.
  int duplicate_handle(int handle) override {
    int low[10];
    int count = 0;
    int fd = _dup(handle);
    while (fd >= 0 && fd < 10 && count < 10) {
      low[count++] = fd;
      fd = _dup(handle);
    }
    for (int i = 0; i < count; ++i) _close(low[i]);
    if (fd >= 0) set_inherited(fd, false);
    return fd;
  }

  // A copy onto 0, 1 or 2 is inheritable, so that it reaches started programs; a higher one is
  // inheritable when handle is.
  bool force_duplicate_handle(int handle, int target) override {
    HANDLE source = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    DWORD flags = 0;
    if (source == INVALID_HANDLE_VALUE || !GetHandleInformation(source, &flags)) return false;
    if (handle == target) return true;
    if (_dup2(handle, target) != 0) return false;
    if (target > 2) set_inherited(target, (flags & HANDLE_FLAG_INHERIT) != 0);
    return true;
  }

  bool delete_file(std::string_view path) override {
    std::string name;
    return native_path(path, name) && _unlink(name.c_str()) == 0;
  }

  std::optional<std::string> get_env(std::string_view name) override {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  // Sets the runtime's copy and the process environment that CreateProcess hands on. An empty
  // value removes the variable, as it does on DOS.
  bool set_env(std::string_view name, std::string_view value) override {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
        value.find('\0') != std::string_view::npos)
      return false;
    std::string n(name), v(value);
    if (_putenv_s(n.c_str(), v.c_str()) != 0) return false;
    return SetEnvironmentVariableA(n.c_str(), v.empty() ? nullptr : v.c_str()) != 0 ||
           v.empty();
  }

  long process_id() override { return static_cast<long>(_getpid()); }

  char switch_char() override { return '/'; }

  // The exit code's low byte; a code that does not fit a byte (such as an exception status)
  // sets bit 8 as an abnormal end.
  int start_program(std::string_view path, const std::vector<std::string>& argv) override {
    flush_output();
    std::string program, line;
    if (!native_path(path, program) || !build_command_line(program, argv, line)) return -1;
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    startup.hStdOutput = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    startup.hStdError = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
      return -1;
    CloseHandle(process.hThread);
    DWORD code = 0;
    bool ok = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
              GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!ok) return -1;
    return static_cast<int>(code & 0xFF) | (code > 0xFF ? 0x100 : 0);
  }

  bool output_is_terminal() override { return _isatty(1) != 0; }

 private:
  static void set_inherited(int fd, bool inherited) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, inherited ? HANDLE_FLAG_INHERIT : 0);
  }

 protected:
  // Standard output and error stay text-mode handles, so each LF leaves as CR LF.
  std::int64_t raw_write(int fd, const char* data, std::size_t count) override {
    return _write(fd, data, static_cast<unsigned>(count < kMostPerCall ? count : kMostPerCall));
  }
  std::int64_t raw_seek(int fd, std::int64_t offset, int origin) override {
    return _lseeki64(fd, offset, origin);
  }
  bool is_broken_pipe(int err) const override { return err == EPIPE; }

 private:
  // Fills out from a found entry when the mask admits it: directories, hidden and system
  // entries only when the mask asks for them, ordinary files always.
  bool take(const WindowsSearch& s, const WIN32_FIND_DATAA& data, FindRecord& out) {
    std::uint8_t attributes = static_cast<std::uint8_t>(data.dwFileAttributes & kDosAttributeBits);
    constexpr std::uint8_t kSelected = kAttrHidden | kAttrSystem | kAttrDirectory;
    if (attributes & kSelected & ~s.mask) return false;
    bool directory = attributes & kAttrDirectory;
    out.attributes = attributes;
    set_time(data.ftLastWriteTime, out);
    out.size = directory ? 0
                         : static_cast<std::int64_t>(
                               (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                               data.nFileSizeLow);
    out.id = FileId{};
    // Only a link or junction can lead back up the tree; its identity is that of its target.
    BY_HANDLE_FILE_INFORMATION info;
    if (directory && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        open_identity(s.directory + data.cFileName, info))
      out.id = id_of(info);
    out.name.assign(data.cFileName);
    return true;
  }

  Rules rules_;
  int argc_;
  char** argv_;
};

}  // namespace

std::unique_ptr<Host> make_native_host(int argc, char** argv) {
  return std::make_unique<WindowsHost>(argc, argv);
}

}  // namespace tavorin
