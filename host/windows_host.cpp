// The Windows host: the platform services on Win32, under the DOS rules with UTF-8 names. Every
// name, path, environment value and the command line go through the wide (UTF-16) calls, so that
// no name the file system holds is altered or merged; paths are handed over in their extended
// form ("\\?\C:\..."), so that no length limit applies.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first, where clang-format would not keep it: shellapi.h needs what it defines.
// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/calendar.h"
#include "host/errors.h"
#include "host/host.h"
#include "host/native_host.h"
#include "host/user_config.h"
#include "host/utf16.h"
#include "host/utf8.h"

// The argument vector is split by the C runtime but never wildcard-expanded by it: the program
// expands wildcards itself.
extern "C" {
int _dowildcard = 0;
}

namespace tavorin {
namespace {

// The console mode that reads escape sequences (ENABLE_VIRTUAL_TERMINAL_PROCESSING, which older
// headers lack).
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

// Largest count handed to one _read or _write call, whose count is an unsigned int.
constexpr std::size_t kMostPerCall = 1u << 30;
// FILETIME ticks (100 ns) from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::wstring wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The system's reason for the last failure of this thread's file and program services.
thread_local std::string last_failure_text;
void note_errno(int err) { last_failure_text = std::strerror(err); }
void note_system_error(DWORD err) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' '))
    message.pop_back();
  last_failure_text = message.empty() ? "error " + std::to_string(err) : narrow(message);
}

// The longest command line and environment variable value the system takes, in UTF-16 units.
constexpr std::size_t kMostCommandLine = 32767;
constexpr std::size_t kMostVariable = 32767;

// The console event held while commands run, as a signal number (0: none).
volatile LONG held_event = 0;
BOOL WINAPI hold_console_event(DWORD event) {
  const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1;
  InterlockedCompareExchange(&held_event, signal, 0);
  return TRUE;  // the program goes on to put things in order
}

// Fills out from a wide Win32 call that gives the length it wrote, or the size it needs when the
// buffer is too small, or 0 on an error.
template <typename Call>
bool with_buffer(std::wstring& out, Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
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

// path in the spelling the wide calls take, '/' turned into '\'; false when it holds a NUL, which
// no Win32 name can.
bool native_path(std::string_view path, std::wstring& out) {
  if (path.find('\0') != std::string_view::npos) return false;
  out = wide(path);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return true;
}

// The extended form of a native path: made full against the current directory of its drive
// ("." and ".." resolved), then prefixed with \\?\ (or \\?\UNC\ for a share) so that the calls
// take it at any length. Device paths (\\.\) and paths already extended stay as they are.
bool extended_path(std::wstring_view path, std::wstring& out) {
  if (path.substr(0, 4) == L"\\\\?\\" || path.substr(0, 4) == L"\\\\.\\") {
    out.assign(path);
    return true;
  }
  std::wstring in(path.empty() ? L"." : path);
  std::wstring full;
  if (!with_buffer(full, [&](DWORD size, wchar_t* buffer) {
        return GetFullPathNameW(in.c_str(), size, buffer, nullptr);
      }))
    return false;
  if (full.substr(0, 4) == L"\\\\.\\" || full.substr(0, 4) == L"\\\\?\\") {
    out = full;
  } else if (full.substr(0, 2) == L"\\\\") {
    out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    out = L"\\\\?\\" + full;
  }
  return true;
}

// The extended form of a path from the core.
bool system_path(std::string_view path, std::wstring& out) {
  std::wstring native;
  return native_path(path, native) && extended_path(native, out);
}

// The program's full path, however long.
std::string module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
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
    if (line[i] == '"')
      quoted = !quoted;
    else if (!quoted && is_blank(line[i]))
      break;
  }
  return i;
}

// The command tail of a command line: what follows the program's name and the blanks after it.
std::string tail_of(std::string_view line) {
  std::size_t i = program_name_length(line);
  while (i < line.size() && is_blank(line[i])) ++i;
  return std::string(line.substr(i));
}

// The command line of a started program as the DOS start service makes it: the program's path
// in double quotes, then each further element of argv after a blank, unchanged: the command
// tail, which the program splits itself. False when the path cannot stand in quotes or an
// element holds a NUL.
bool build_command_line(std::string_view path, const std::vector<std::string>& argv,
                        std::string& line) {
  if (path.find('\0') != std::string_view::npos || path.find('"') != std::string_view::npos)
    return false;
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

// Fills error, when not null, with what the C runtime's errno value err says (its strerror
// keeps a buffer per thread).
void fail_with_errno(HostError* error, int err) {
  if (error) set_error(error, failure_of_errno(err), std::strerror(err));
}

// The failure a Win32 error code stands for.
Failure failure_of_code(DWORD code) {
  switch (code) {
    case ERROR_TOO_MANY_OPEN_FILES: return Failure::Handles;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES: return Failure::Memory;
    default: return Failure::Unreadable;
  }
}

// Fills error, when not null, with what Win32 error code says: the system's text for it, its
// line end and final full stop left out, so that it reads like the other hosts' reasons.
void fail_with_code(HostError* error, DWORD code) {
  if (!error) return;
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = n > 0 && text ? narrow(std::wstring_view(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  if (reason.empty()) reason = "error " + std::to_string(code);
  set_error(error, failure_of_code(code), std::move(reason));
}

// Calendar seconds of a FILETIME, rounded towards minus infinity.
std::int64_t unix_seconds(const FILETIME& ft) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  std::int64_t t = static_cast<std::int64_t>(ticks - static_cast<std::uint64_t>(kUnixEpochTicks));
  return t / kTicksPerSecond - (t % kTicksPerSecond < 0 ? 1 : 0);
}

// The nanoseconds of a FILETIME within its second (of unix_seconds).
std::uint32_t unix_nanoseconds(const FILETIME& ft) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  std::int64_t t = static_cast<std::int64_t>(ticks - static_cast<std::uint64_t>(kUnixEpochTicks));
  std::int64_t rest = t % kTicksPerSecond;
  if (rest < 0) rest += kTicksPerSecond;
  return static_cast<std::uint32_t>(rest * 100);
}

// Local time from the zone's own rules for the year in question (daylight saving included), as
// the system keeps them, whatever TZ holds: the C runtime's clock reads TZ itself and would make
// a second clock. A year the system's records do not cover keeps the zone's standard offset.
class Clock {
 public:
  std::optional<LocalTime> local(std::int64_t t) {
    const LocalTime utc = utc_fields(t);
    const std::int64_t year = 1900 + static_cast<std::int64_t>(utc.year);
    TIME_ZONE_INFORMATION zone;
    if (!zone_for(year, zone)) return std::nullopt;
    SYSTEMTIME from = system_time(utc), to;
    if (!in_range(year) || !SystemTimeToTzSpecificLocalTime(&zone, &from, &to)) {
      LocalTime out = utc_fields(t - static_cast<std::int64_t>(zone.Bias) * 60);
      out.is_dst = 0;
      return out;
    }
    LocalTime out = fields(to);
    const std::int64_t offset = utc_seconds(out) - t;
    out.is_dst = offset != -static_cast<std::int64_t>(zone.Bias) * 60;
    return out;
  }

  std::optional<std::int64_t> calendar(const LocalTime& local) {
    const LocalTime normal = utc_fields(utc_seconds(local));  // out-of-range fields folded in
    const std::int64_t year = 1900 + static_cast<std::int64_t>(normal.year);
    TIME_ZONE_INFORMATION zone;
    if (!zone_for(year, zone)) return std::nullopt;
    SYSTEMTIME from = system_time(normal), to;
    if (!in_range(year) || !TzSpecificLocalTimeToSystemTime(&zone, &from, &to))
      return utc_seconds(normal) + static_cast<std::int64_t>(zone.Bias) * 60;
    return utc_seconds(fields(to));
  }

 private:
  // SYSTEMTIME holds the years 1601 to 30827.
  static bool in_range(std::int64_t year) { return year >= 1601 && year <= 30827; }

  static SYSTEMTIME system_time(const LocalTime& t) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(1900 + t.year);
    st.wMonth = static_cast<WORD>(t.month + 1);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    return st;
  }

  static LocalTime fields(const SYSTEMTIME& st) {
    LocalTime t;
    t.year = st.wYear - 1900;
    t.month = st.wMonth - 1;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    return t;
  }

  // The zone's rules for a year, read once per year (the walk converts many times).
  bool zone_for(std::int64_t year, TIME_ZONE_INFORMATION& zone) {
    const std::int64_t key = in_range(year) ? year : 0;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = zones_.find(key);
    if (it == zones_.end()) {
      TIME_ZONE_INFORMATION z{};
      if (key != 0 ? !GetTimeZoneInformationForYear(static_cast<USHORT>(key), nullptr, &z)
                   : GetTimeZoneInformation(&z) == TIME_ZONE_ID_INVALID)
        return false;
      it = zones_.emplace(key, z).first;
    }
    zone = it->second;
    return true;
  }

  std::mutex lock_;
  std::map<std::int64_t, TIME_ZONE_INFORMATION> zones_;
};

// Identity and attributes of what path names, following links; false when it cannot be opened.
bool open_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

// The text a symbolic link at path holds (the name it shows, else the name it substitutes,
// without the "\??\" of an absolute one), from its reparse data; false when it cannot be read.
bool read_link_target(const std::wstring& path, std::wstring& target) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The layout of a symbolic link's reparse data (REPARSE_DATA_BUFFER of the driver kit).
  struct LinkData {
    ULONG tag;
    USHORT data_length, reserved;
    USHORT substitute_offset, substitute_length, print_offset, print_length;
    ULONG flags;
    WCHAR names[1];
  };
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &got, nullptr) != 0;
  CloseHandle(h);
  if (!ok || got < offsetof(LinkData, names)) return false;
  const auto* data = reinterpret_cast<const LinkData*>(buffer.data());
  if (data->tag != IO_REPARSE_TAG_SYMLINK) return false;
  const std::size_t names_end = got - offsetof(LinkData, names);
  auto name_at = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
    if (std::size_t(offset) + length > names_end) return std::nullopt;
    return std::wstring(data->names + offset / sizeof(WCHAR), length / sizeof(WCHAR));
  };
  std::optional<std::wstring> print = name_at(data->print_offset, data->print_length);
  std::optional<std::wstring> substitute =
      name_at(data->substitute_offset, data->substitute_length);
  if (print && !print->empty()) {
    target = *print;
  } else if (substitute) {
    target = *substitute;
    if (target.starts_with(L"\\??\\")) target.erase(0, 4);
  } else {
    return false;
  }
  return true;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// The attribute bits a DOS find record carries.
constexpr DWORD kDosAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                    FILE_ATTRIBUTE_ARCHIVE;

// A directory as the extended path it was opened by: the Win32 calls take whole paths.
class WindowsDirectory : public Directory {
 public:
  explicit WindowsDirectory(std::wstring path) : path(std::move(path)) {}
  std::wstring path;
};

// True when name holds a '/' or '\': it is then no single entry name.
bool has_separator(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos;
}

// An extended directory path, a '\' unless it already ends in one, and name.
std::wstring join_native(const std::wstring& path, std::wstring_view name) {
  std::wstring out = path;
  if (!out.empty() && out.back() != L'\\') out += L'\\';
  out.append(name);
  return out;
}

class WindowsSearch : public Search {
 public:
  WindowsSearch(HANDLE handle, std::wstring directory, std::uint8_t mask)
      : handle(handle), directory(std::move(directory)), mask(mask) {}
  ~WindowsSearch() override { FindClose(handle); }

  HANDLE handle;
  std::wstring directory;  // the searched directory with its separator, for identities
  std::uint8_t mask;
};

constexpr OpenFlagValues kOpenFlags = {
    _O_RDONLY, _O_WRONLY, _O_RDWR, _O_CREAT, _O_TRUNC, _O_APPEND, _O_BINARY | _O_NOINHERIT};

// A program whose standard output comes through a pipe. What it writes to its standard error
// is taken by a thread of its own, so that neither pipe fills while the caller waits on the
// other.
class WindowsProgramOutput final : public ProgramOutput {
 public:
  // terminal: held until the program first writes to its standard output.
  WindowsProgramOutput(HANDLE process, HANDLE output, HANDLE errors, std::shared_ptr<void> terminal)
      : process_(process), output_(output), errors_(errors), terminal_(std::move(terminal)) {
    drain_ = CreateThread(nullptr, 0, drain_errors, this, 0, nullptr);
  }
  ~WindowsProgramOutput() override {
    if (process_) {
      stop();
      std::string ignored;
      finish(ignored);
    }
  }
  WindowsProgramOutput(const WindowsProgramOutput&) = delete;
  WindowsProgramOutput& operator=(const WindowsProgramOutput&) = delete;

  std::int64_t read(void* buffer, std::size_t count, HostError* error) override {
    if (!output_) return 0;
    DWORD got = 0;
    const DWORD most =
        count > kMostPerCall ? static_cast<DWORD>(kMostPerCall) : static_cast<DWORD>(count);
    if (!ReadFile(output_, buffer, most, &got, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) return 0;
      if (error) {
        note_system_error(err);
        set_error(error, failure_of_code(err), last_failure_text);
      }
      return -1;
    }
    if (got > 0) terminal_.reset();
    return got;
  }

  void stop() override {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
  }

  int finish(std::string& errors) override {
    if (output_) CloseHandle(output_);
    output_ = nullptr;
    DWORD code = 0;
    const bool ok = process_ && WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process_, &code);
    if (process_) CloseHandle(process_);
    process_ = nullptr;
    // A program it started may hold the pipe open: what came within a few seconds will do.
    if (drain_) {
      if (WaitForSingleObject(drain_, 3000) == WAIT_TIMEOUT) {
        CancelSynchronousIo(drain_);
        WaitForSingleObject(drain_, INFINITE);
      }
      CloseHandle(drain_);
      drain_ = nullptr;
    }
    if (errors_) CloseHandle(errors_);
    errors_ = nullptr;
    terminal_.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors = std::move(text_);
      text_.clear();
    }
    if (!ok) return -1;
    return static_cast<int>(code & 0xFF) | (code > 0xFF ? 0x100 : 0);
  }

 private:
  static DWORD WINAPI drain_errors(void* self) {
    auto* program = static_cast<WindowsProgramOutput*>(self);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(program->errors_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(program->mutex_);
      program->text_.append(buffer, got);
      if (program->text_.size() > kMostProgramErrors)
        program->text_.erase(0, program->text_.size() - kMostProgramErrors);
    }
    return 0;
  }

  HANDLE process_;
  HANDLE output_;
  HANDLE errors_;
  HANDLE drain_ = nullptr;
  std::shared_ptr<void> terminal_;
  std::mutex mutex_;
  std::string text_;
};

class WindowsHost : public NativeHost {
 public:
  WindowsHost() : rules_(kWindowsRules) {}

  const Rules& rules() const override { return rules_; }

  std::vector<std::string> arguments() override {
    std::vector<std::string> args{module_path()};
    int count = 0;
    if (LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count)) {
      for (int i = 1; i < count; ++i) args.push_back(narrow(words[i]));
      LocalFree(words);
    }
    return args;
  }

  std::string user_config_file() override {
    const std::optional<std::string> appdata = get_env("APPDATA");
    return windows_user_config_file(appdata ? std::optional<std::string_view>(*appdata)
                                            : std::nullopt);
  }

  std::string command_tail() override {
    const wchar_t* line = GetCommandLineW();
    return line ? tail_of(narrow(line)) : std::string();
  }

  bool file_status(std::string_view path, FileStatus& out) override {
    // Like the DOS query: no wildcards, and a bare drive names no entry.
    if (path.find_first_of("?*") != std::string_view::npos) return false;
    if (path.size() == 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
    std::wstring name;
    if (!system_path(path, name)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return false;
    DWORD attributes = data.dwFileAttributes;
    std::int64_t size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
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
    std::wstring name;
    return system_path(path, name) && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool is_executable(std::string_view path) override {
    std::wstring name;
    if (!system_path(path, name)) return false;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  int current_drive() override { return _getdrive(); }

  // The current drive's directory, or another drive's as the system keeps it per drive (its
  // root when none was set); false for a drive that does not exist.
  bool current_directory(int drive, std::string& out) override {
    if (drive < 0 || drive > 26) return false;
    std::wstring dir;
    if (drive == 0 || drive == _getdrive()) {
      if (!with_buffer(
              dir, [](DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); }))
        return false;
    } else {
      const wchar_t root[] = {static_cast<wchar_t>(L'A' + drive - 1), L':', L'\\', L'\0'};
      if (GetDriveTypeW(root) <= DRIVE_NO_ROOT_DIR) return false;
      const wchar_t bare_drive[] = {root[0], L':', L'\0'};
      if (!with_buffer(dir, [&](DWORD size, wchar_t* buffer) {
            return GetFullPathNameW(bare_drive, size, buffer, nullptr);
          }))
        return false;
      // Spelled like a current directory: no trailing separator except at the root.
      if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    }
    // The extended prefix is the system's affair: the core sees "C:\WORK".
    if (dir.substr(0, 4) == L"\\\\?\\" && dir.size() > 6 && dir[5] == L':') dir.erase(0, 4);
    out = narrow(dir);
    return true;
  }

  std::unique_ptr<Directory> open_directory(const Directory* parent, std::string_view name,
                                            HostError* error) override {
    std::wstring path;
    if (parent) {
      if (has_separator(name) || name.find('\0') != std::string_view::npos) {
        fail_with_code(error, ERROR_INVALID_NAME);
        return nullptr;
      }
      path = join_native(static_cast<const WindowsDirectory*>(parent)->path, wide(name));
    } else if (!system_path(name, path)) {  // a bare drive ("c:") is its current directory
      fail_with_code(error, ERROR_INVALID_NAME);
      return nullptr;
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      fail_with_code(error, GetLastError());
      return nullptr;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      fail_with_code(error, ERROR_DIRECTORY);
      return nullptr;
    }
    return std::make_unique<WindowsDirectory>(std::move(path));
  }

  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override {
    if (has_separator(pattern)) {
      fail_with_code(error, ERROR_INVALID_NAME);
      return nullptr;
    }
    return search(static_cast<const WindowsDirectory&>(dir).path, wide(pattern), mask, out, error);
  }

  int open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                   HostError* error) override {
    if (has_separator(name) || name.find('\0') != std::string_view::npos) {
      fail_with_code(error, ERROR_INVALID_NAME);
      return -1;
    }
    const int fd =
        open_native(join_native(static_cast<const WindowsDirectory&>(dir).path, wide(name)), mode);
    if (fd < 0) fail_with_errno(error, errno);
    return fd;
  }

  // The pattern's directory part is made extended; its last component, which may hold
  // wildcards, is searched for in it.
  std::unique_ptr<Search> find_first(std::string_view pattern, std::uint8_t mask,
                                     FindRecord& out) override {
    std::wstring native;
    if (!native_path(pattern, native)) return nullptr;
    const std::size_t cut = native.find_last_of(L"\\:");
    std::wstring dir = cut == std::wstring::npos ? L"." : native.substr(0, cut + 1);
    if (dir.size() > 1 && dir.back() == L'\\' && dir[dir.size() - 2] != L':' &&
        dir[dir.size() - 2] != L'\\')
      dir.pop_back();  // "src\" is the directory src (a root keeps its separator)
    std::wstring full;
    if (!extended_path(dir, full)) return nullptr;
    return search(full, native.substr(cut == std::wstring::npos ? 0 : cut + 1), mask, out, nullptr);
  }

  bool find_next(Search& search, FindRecord& out, HostError* error) override {
    auto& s = static_cast<WindowsSearch&>(search);
    WIN32_FIND_DATAW data;
    while (FindNextFileW(s.handle, &data))
      if (take(s, data, out)) return true;
    if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) fail_with_code(error, code);
    return false;
  }

  std::optional<std::int64_t> make_time(const LocalTime& local) override {
    return clock_.calendar(local);
  }

  std::optional<LocalTime> local_time(std::int64_t seconds) override {
    return clock_.local(seconds);
  }

  int open_file(std::string_view path, unsigned mode) override {
    std::wstring name;
    if (!system_path(path, name)) {
      note_errno(ENOENT);
      return -1;
    }
    const int fd = open_native(name, mode);
    if (fd < 0) note_errno(errno);
    return fd;
  }

  int create_new_file(std::string_view path) override {
    std::wstring name;
    if (!system_path(path, name)) {
      note_errno(ENOENT);
      return -1;
    }
    const int fd = _wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) note_errno(errno);
    return fd;
  }

  std::int64_t read_file(int handle, void* buffer, std::size_t count, HostError* error) override {
    unsigned chunk = static_cast<unsigned>(count < kMostPerCall ? count : kMostPerCall);
    const int n = _read(handle, buffer, chunk);
    if (n < 0) fail_with_errno(error, errno);
    return n;
  }

  // A read at an offset through the handle's own file: the position it leaves behind is never
  // used, since every read of the walk gives its offset. The system cannot tell what it holds
  // in memory, so cached_only reads as any read does.
  std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count, bool,
                       HostError* error) override {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE) {
      fail_with_errno(error, EBADF);
      return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD chunk = static_cast<DWORD>(count < kMostPerCall ? count : kMostPerCall);
    DWORD got = 0;
    if (!ReadFile(file, buffer, chunk, &got, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return 0;
      fail_with_code(error, code);
      return -1;
    }
    return got;
  }

  // The volume's device tells whether reads far apart cost a seek; a volume that cannot be
  // asked (no right to its device, a network share, an emulation) is taken as one that does not.
  bool seeks(int handle) override {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
    std::lock_guard<std::mutex> lock(seeking_mutex_);
    auto known = seeking_.find(info.dwVolumeSerialNumber);
    if (known != seeking_.end()) return known->second;
    bool penalty = false;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                        VOLUME_NAME_GUID);
    if (n >= path.size()) {  // a long path: the size it needs
      path.assign(n + 1, L'\0');
      n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                    VOLUME_NAME_GUID);
    }
    // "\\?\Volume{...}\..." names the volume in its first 48 characters.
    constexpr std::size_t kVolumeName = 48;
    if (n >= kVolumeName && n < path.size() && path.compare(0, 11, L"\\\\?\\Volume{") == 0) {
      const std::wstring device = L"\\\\.\\" + path.substr(4, kVolumeName - 4);
      HANDLE volume = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      if (volume != INVALID_HANDLE_VALUE) {
        STORAGE_PROPERTY_QUERY query{};
        query.PropertyId = StorageDeviceSeekPenaltyProperty;
        query.QueryType = PropertyStandardQuery;
        DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
        DWORD size = 0;
        if (DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer,
                            sizeof answer, &size, nullptr) &&
            size >= sizeof answer)
          penalty = answer.IncursSeekPenalty != FALSE;
        CloseHandle(volume);
      }
    }
    seeking_[info.dwVolumeSerialNumber] = penalty;
    return penalty;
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

  std::string redirect_output(std::string_view path) override {
    flush_output();
    std::wstring name;
    if (!system_path(path, name)) return std::strerror(EINVAL);
    const int fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) return std::strerror(errno);
    const bool moved = _dup2(fd, 1) == 0;
    const int err = errno;
    _close(fd);
    if (!moved) return std::strerror(err);
    set_inherited(1, true);
    return {};
  }

  bool delete_file(std::string_view path) override {
    std::wstring name;
    return system_path(path, name) && DeleteFileW(name.c_str()) != 0;
  }

  // The process environment, which started programs inherit.
  std::optional<std::string> get_env(std::string_view name) override {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring key = wide(name);
    std::wstring value;
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    value.resize(n);
    n = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
  }

  // An empty value removes the variable, as it does on DOS.
  bool set_env(std::string_view name, std::string_view value) override {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
        value.find('\0') != std::string_view::npos)
      return false;
    const std::wstring n = wide(name), v = wide(value);
    if (v.size() > kMostVariable) return false;
    return SetEnvironmentVariableW(n.c_str(), v.empty() ? nullptr : v.c_str()) != 0 || v.empty();
  }

  bool unset_env(std::string_view name) override {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
      return false;
    const std::wstring n = wide(name);
    return SetEnvironmentVariableW(n.c_str(), nullptr) != 0 ||
           GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  }

  long process_id() override { return static_cast<long>(_getpid()); }

  char switch_char() override { return '/'; }

  // The exit code's low byte; a code that does not fit a byte (such as an exception status)
  // sets bit 8 as an abnormal end.
  int start_program(std::string_view path, const std::vector<std::string>& argv) override {
    flush_output();
    const ProgramHasTerminal program_has_terminal(*this);
    std::string line;
    std::wstring program;
    if (!native_path(path, program) || !build_command_line(narrow(program), argv, line)) {
      note_errno(EINVAL);
      return kStartFailed;
    }
    std::wstring command = wide(line);
    if (command.size() > kMostCommandLine) {
      note_errno(E2BIG);
      return kStartTooLong;
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    startup.hStdOutput = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    startup.hStdError = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILENAME_EXCED_RANGE) {
        note_errno(E2BIG);
        return kStartTooLong;
      }
      note_system_error(err);
      return kStartFailed;
    }
    CloseHandle(process.hThread);
    DWORD code = 0;
    bool ok = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
              GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!ok) return -1;
    return static_cast<int>(code & 0xFF) | (code > 0xFF ? 0x100 : 0);
  }

  std::unique_ptr<ProgramOutput> start_reading(std::string_view path,
                                               const std::vector<std::string>& argv) override {
    flush_output();
    std::string line;
    std::wstring program;
    if (!native_path(path, program) || !build_command_line(narrow(program), argv, line)) {
      note_errno(EINVAL);
      return nullptr;
    }
    std::wstring command = wide(line);
    if (command.size() > kMostCommandLine) {
      note_errno(E2BIG);
      return nullptr;
    }
    // The ends the program gets are inherited; the caller's are not.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    auto close_all = [&] {
      for (HANDLE h : {out_read, out_write, err_read, err_write, nothing})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
    if (nothing == INVALID_HANDLE_VALUE || !CreatePipe(&out_read, &out_write, &inherited, 0) ||
        !CreatePipe(&err_read, &err_write, &inherited, 0) ||
        !SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0)) {
      note_system_error(GetLastError());
      close_all();
      return nullptr;
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    auto terminal = std::make_shared<ProgramHasTerminal>(*this);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      note_system_error(GetLastError());
      close_all();
      return nullptr;
    }
    CloseHandle(process.hThread);
    for (HANDLE h : {out_write, err_write, nothing}) CloseHandle(h);
    return std::make_unique<WindowsProgramOutput>(process.hProcess, out_read, err_read,
                                                  std::move(terminal));
  }

  std::string last_failure() override { return last_failure_text; }

  // The console's interrupt reaches the programs it runs by itself; a close of the console
  // ends them too.
  void hold_signals() override {
    held_event = 0;
    SetConsoleCtrlHandler(hold_console_event, TRUE);
  }
  void release_signals() override { SetConsoleCtrlHandler(hold_console_event, FALSE); }
  int held_signal() override { return static_cast<int>(held_event); }
  [[noreturn]] void end_by_signal(int) override {
    flush_output();
    close_status();
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }

  bool output_is_terminal() override { return is_console(1); }
  bool error_is_terminal() override { return is_console(2); }

  std::size_t error_columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(2)), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }

  // A console shows colour once it reads escape sequences (Windows 10 on); a file or pipe takes
  // them as they are.
  bool prepare_colour() override {
    if (!is_console(1)) return true;
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
  }

 protected:
  // To a console, text goes as UTF-16 so that the console shows every name; to a file or pipe it
  // goes as UTF-8 through the text-mode handle, each LF leaving as CR LF. A sequence split
  // between two writes waits for its end.
  std::int64_t raw_write(int fd, const char* data, std::size_t count) override {
    const std::size_t n = count < kMostPerCall ? count : kMostPerCall;
    if ((fd != 1 && fd != 2) || !is_console(fd)) return _write(fd, data, static_cast<unsigned>(n));
    std::string& pending = pending_[fd];
    pending.append(data, n);
    // Hold back a sequence whose lead byte is among the last three and whose end is not here.
    std::size_t whole = pending.size();
    for (std::size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
      const unsigned char c = static_cast<unsigned char>(pending[pending.size() - back]);
      if (c >= 0x80 && c < 0xC0) continue;  // a continuation byte
      if (utf8_lead_length(c) > back) whole = pending.size() - back;
      break;
    }
    std::wstring text = wide(std::string_view(pending).substr(0, whole));
    std::wstring lines;
    for (wchar_t c : text) {
      if (c == L'\n') lines += L'\r';
      lines += c;
    }
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (std::size_t done = 0; done < lines.size();) {
      DWORD written = 0;
      const std::size_t left = lines.size() - done;
      const DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
      if (!WriteConsoleW(console, lines.data() + done, chunk, &written, nullptr) || written == 0) {
        errno = EIO;
        return -1;
      }
      done += written;
    }
    pending.erase(0, whole);
    return static_cast<std::int64_t>(n);
  }
  std::int64_t raw_seek(int fd, std::int64_t offset, int origin) override {
    return _lseeki64(fd, offset, origin);
  }
  bool is_broken_pipe(int err) const override { return err == EPIPE; }

 private:
  static void set_inherited(int fd, bool inherited) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, inherited ? HANDLE_FLAG_INHERIT : 0);
  }

  // True when fd is a console (a character device such as NUL is not).
  static bool is_console(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
  }

  // Opens an extended path with an open_file mode; a directory is refused (errno EISDIR).
  int open_native(const std::wstring& name, unsigned mode) {
    int fd = _wopen(name.c_str(), open_flags(mode, kOpenFlags), _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
      const int err = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : errno;
      _close(fd);
      errno = err;
      return -1;
    }
    return fd;
  }

  // A search of the extended directory dir for the name pattern; null when nothing matches or,
  // error saying why, when the directory cannot be read.
  std::unique_ptr<Search> search(const std::wstring& dir, const std::wstring& pattern,
                                 std::uint8_t mask, FindRecord& out, HostError* error) {
    const std::wstring name = join_native(dir, pattern);
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(name.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
      h = FindFirstFileW(name.c_str(), &data);  // a system without the basic search
    if (h == INVALID_HANDLE_VALUE) {
      // Nothing matches: no failure.
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES) fail_with_code(error, code);
      return nullptr;
    }
    auto found = std::make_unique<WindowsSearch>(h, join_native(dir, L""), mask);
    if (take(*found, data, out)) return found;
    if (!find_next(*found, out, error)) return nullptr;
    return found;
  }

  // Fills out from a found entry when the mask admits it: directories, hidden and system
  // entries only when the mask asks for them, ordinary files always.
  bool take(const WindowsSearch& s, const WIN32_FIND_DATAW& data, FindRecord& out) {
    std::uint8_t attributes = static_cast<std::uint8_t>(data.dwFileAttributes & kDosAttributeBits);
    constexpr std::uint8_t kSelected = kAttrHidden | kAttrSystem | kAttrDirectory;
    if (attributes & kSelected & ~s.mask) return false;
    bool directory = attributes & kAttrDirectory;
    // Asked for links as links: a symbolic link is the link itself, with its target.
    out.link_target.clear();
    std::wstring target;
    if ((s.mask & kAttrLink) && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        data.dwReserved0 == IO_REPARSE_TAG_SYMLINK &&
        read_link_target(s.directory + data.cFileName, target)) {
      out.attributes = static_cast<std::uint8_t>((attributes & ~kAttrDirectory) | kAttrLink);
      out.link_target = narrow(target);
      out.has_full_time = true;
      out.full_time = unix_seconds(data.ftLastWriteTime);
      out.full_time_ns = unix_nanoseconds(data.ftLastWriteTime);
      out.error.failure = Failure::None;
      out.size = static_cast<std::int64_t>(out.link_target.size());
      out.id = FileId{};
      out.name = narrow(data.cFileName);
      return true;
    }
    out.attributes = attributes;
    out.has_full_time = true;
    out.full_time = unix_seconds(data.ftLastWriteTime);
    out.full_time_ns = unix_nanoseconds(data.ftLastWriteTime);
    out.error.failure = Failure::None;
    out.size =
        directory ? 0
                  : static_cast<std::int64_t>(
                        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    out.id = FileId{};
    // Only a link or junction can lead back up the tree; its identity is that of its target.
    BY_HANDLE_FILE_INFORMATION info;
    if (directory && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        open_identity(s.directory + data.cFileName, info))
      out.id = id_of(info);
    out.name = narrow(data.cFileName);
    return true;
  }

  Rules rules_;
  Clock clock_;
  std::map<int, std::string> pending_;  // console output waiting for the rest of a sequence
  std::mutex seeking_mutex_;
  std::map<DWORD, bool> seeking_;  // whether each volume seen seeks, by its serial number
};

}  // namespace

std::unique_ptr<Host> make_native_host(int, char**) { return std::make_unique<WindowsHost>(); }

}  // namespace tavorin
