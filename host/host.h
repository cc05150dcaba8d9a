// The platform layer: the one narrow table of OS services the core uses. One implementation per
// OS (posix_host.cpp, windows_host.cpp) and an in-memory fake for tests (testing/fake_host.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/rules.h"

namespace tavorin {

// Attribute bits of a found entry and of a search mask, as the DOS find services give them.
enum : std::uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  // Not in any DOS record: a FIFO, socket or device, which content comparison never opens.
  kAttrSpecial = 0x40,
  // Not in any DOS record: a symbolic link. In a search mask it asks for links as links, never
  // followed, each with its target; without it a link is described by what it points to.
  kAttrLink = 0x80,
};

// Identity of a file on its volume; known is false where the host cannot tell.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known = false;
  bool operator==(const FileId&) const = default;
};

// What a failure of a service tells its caller: whether the thing asked for cannot be had, or
// the process or the system has run out of something that a later call may find again.
enum class Failure : std::uint8_t {
  None,
  Unreadable,  // the object itself: no right to it, an I/O error, gone, not what was asked for
  Handles,     // no descriptor or handle left, in the process or in the system
  Memory,      // the system has no memory for the call
};

// Why a service failed: what it tells the caller, and the system's text for it ("Permission
// denied"), to be shown after the name of what failed.
struct HostError {
  Failure failure = Failure::None;
  std::string reason;
};

// True when a failure comes from a resource that ran out (descriptors, memory), not from the
// object asked for: the call may succeed once resources are released.
inline bool is_resource_failure(Failure failure) {
  return failure == Failure::Handles || failure == Failure::Memory;
}

// One entry found by a directory search.
struct FindRecord {
  std::uint8_t attributes = 0;
  std::uint16_t dos_time = 0;      // packed last-write time: sec/2 | min << 5 | hour << 11
  std::uint16_t dos_date = 0;      // packed last-write date: day | month << 5 | (year-1980) << 9
  bool has_full_time = false;      // full_time holds the entry's time; the packed words are unused
  std::int64_t full_time = 0;      // calendar seconds: a time the packing cannot hold or, from a
                                   // host that knows calendar times, the time as packing keeps it
  std::uint32_t full_time_ns = 0;  // with has_full_time: the nanoseconds within that second
  std::int32_t permissions = -1;   // the permission bits (07777) where the host has them; -1 not
  std::int64_t size = 0;           // bytes; 0 for a directory
  FileId id;                       // identity where the host knows it: loop detection for
                                   // directories, "the same file" for special files
  std::string name;                // the name as stored on disk
  std::string link_target;         // with kAttrLink set: the link's target text, as stored
  // Failure::None, or why the entry's status could not be had: the record then holds its name
  // alone, and the search goes on with the next entry.
  HostError error;
  // The record holds the entry's name (and the hidden bit its name gives) alone: a search of
  // list_names left its status out, for the caller to have it through query_entry.
  bool status_later = false;
};

// What query_entry found of an entry.
enum class Query : std::uint8_t {
  Found,  // the record describes it, or says in its error why its status cannot be had
  Gone,   // it has gone since the directory listed it, or the search's mask leaves it out
};

// What read_at gives for a read that cached_only keeps from waiting on the storage.
inline constexpr std::int64_t kNotCached = -2;

// An open directory search; destroying it ends the search.
class Search {
 public:
  virtual ~Search() = default;
};

// An open directory, from which the names inside it are resolved without going through its
// path again: a walk opens each level from the one above, so that depth costs nothing per level.
// Destroying it closes it.
class Directory {
 public:
  virtual ~Directory() = default;
};

// What a file-status query reports.
struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;
  std::int64_t size = 0;
  FileId id;
};

// Broken-down local time, with the fields of the C library's struct tm.
struct LocalTime {
  int second = 0;  // 0-60
  int minute = 0;
  int hour = 0;
  int day = 1;      // of the month, 1-31
  int month = 0;    // 0 = January
  int year = 0;     // years since 1900
  int is_dst = -1;  // < 0: let the conversion decide
};

// Open modes for open_file, combined with |.
enum : unsigned {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenCreate = 0x04,
  kOpenTruncate = 0x08,
  kOpenAppend = 0x10,
  // The caller knows the name is a regular file (from its directory entry): the host skips its
  // check that refuses a directory and opens without blocking should it have become a FIFO.
  kOpenKnownFile = 0x20,
};

enum class Seek { Set, Current, End };

// What start_program gives when it cannot start a program.
inline constexpr int kStartFailed = -1;   // the file cannot be run as a program
inline constexpr int kStartTooLong = -2;  // the arguments and environment are more than the
                                          // system takes, wherever the program is

// A program started by Host::start_reading, whose standard output the caller reads as the
// program writes it. Destroying it ends the program where it has not ended (as stop does) and
// waits for it.
class ProgramOutput {
 public:
  virtual ~ProgramOutput() = default;
  // Reads up to count bytes that the program wrote to its standard output, waiting until there
  // are some: the number read, 0 once the program has closed it (it has ended), -1 on an error
  // (error, when not null, says why).
  virtual std::int64_t read(void* buffer, std::size_t count, HostError* error) = 0;
  // Ends the program at once, where it has not ended: the caller reads no more of it.
  virtual void stop() = 0;
  // Closes the pipe (a program still writing to it then fails, or ends by it) and waits for the
  // program to end: its status as start_program gives it (the exit code, or the number of the
  // signal that ended it times 256; -1 when the wait failed), and in errors what it wrote to its
  // standard error, at most its last kMostProgramErrors bytes.
  virtual int finish(std::string& errors) = 0;
};

// What ProgramOutput::finish keeps of what a program writes to its standard error.
inline constexpr std::size_t kMostProgramErrors = 64 * 1024;

// Why standard output could not be written.
struct OutputFailure {
  bool failed = false;
  bool reader_gone = false;  // the reader of a pipe has closed it
  std::string reason;        // the system's text for the error
};

// The services the walk's worker threads call, several at once, on different objects (each
// search and each file handle from one thread at a time); the thread that runs the core calls
// them too. They form a type of their own so that the workers' code can call nothing else:
// every other service of Host is called from the thread that runs the core only, but for the
// status line's, which any thread may call. A Directory or Search goes back only to the object
// whose service made it. A service that can fail takes a last argument error: when it is not
// null, a failure writes there why (and nothing else does, so that the caller clears it
// beforehand).
class WalkHost {
 public:
  virtual ~WalkHost() = default;

  // How many threads can call these services side by side: the processors the process may run
  // on, on a native host (at least 1); 0 when they are not safe from several threads at once,
  // and the walk then starts no thread.
  virtual unsigned concurrency() const { return 0; }

  // --- directories ----------------------------------------------------------------------------
  // Opens a directory, following links: with parent, its entry name (one component); without,
  // the path (relative to the current directory, or absolute). Null when it cannot be opened.
  // Destroying it closes it.
  virtual std::unique_ptr<Directory> open_directory(const Directory* parent, std::string_view name,
                                                    HostError* error) = 0;
  // Host::find_first over the entries of dir: pattern is a name pattern of one component
  // ("*.*"). Null when nothing is found, or (error says so) when the directory cannot be read.
  // Destroying the search ends it.
  virtual std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                                std::uint8_t mask, FindRecord& out,
                                                HostError* error) = 0;
  // Fills out with the next entry of the search; false at its end or, error says why, when
  // the search cannot go on. An entry whose status cannot be had comes with out.error set.
  virtual bool find_next(Search& search, FindRecord& out, HostError* error) = 0;
  // find_first_in over every entry of dir ("*.*"), where the host may give each entry's name
  // without its status (FindRecord::status_later) and leave "." and ".." out: a host whose
  // listing of a directory holds only names saves a status query per entry, and the caller
  // queries them where it likes, several threads at once. find_next goes on with it. At most
  // one search of a directory runs at a time. By default, find_first_in.
  virtual std::unique_ptr<Search> list_names(const Directory& dir, std::uint8_t mask,
                                             FindRecord& out, HostError* error) {
    return find_first_in(dir, "*.*", mask, out, error);
  }
  // Fills out with the status of the entry name of dir (out.name, which the caller sets, kept),
  // as a search with mask describes an entry, for a record list_names gave without it: Found,
  // with out.error set when its status cannot be had; Gone when the entry is no longer there or
  // the mask leaves it out. Only a host whose list_names gives names alone needs to answer.
  virtual Query query_entry(const Directory& /*dir*/, std::string_view /*name*/,
                            std::uint8_t /*mask*/, FindRecord& /*out*/) {
    return Query::Gone;
  }

  // --- files ----------------------------------------------------------------------------------
  // Host::open_file of the entry name (one component) of dir.
  virtual int open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                           HostError* error) = 0;
  // Reads up to count bytes; the number read (0 at the end), or -1 on an error.
  virtual std::int64_t read_file(int handle, void* buffer, std::size_t count, HostError* error) = 0;
  // Closes a handle; false on an error.
  virtual bool close_file(int handle) = 0;
  // Hints that a handle will be read once from start to end; no effect on what is read.
  virtual void advise_sequential(int /*handle*/) {}
  // Reads up to count bytes from offset on, leaving the handle's position as it is, so that
  // several threads may read one handle at once: the number read (0 at the end), or -1 on an
  // error. With cached_only, kNotCached where the bytes would have to come from the storage
  // rather than from what the system holds in memory (a host that cannot tell reads them).
  virtual std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                               bool cached_only, HostError* error) = 0;
  // True when the file of handle lies on storage that seeks (a spinning disk), where reads far
  // apart cost a movement of its head each; false when it does not, or the host cannot tell.
  virtual bool seeks(int /*handle*/) { return false; }

  // --- time and memory ------------------------------------------------------------------------
  // Local time to calendar seconds, normalising out-of-range fields; nullopt when impossible.
  virtual std::optional<std::int64_t> make_time(const LocalTime& local) = 0;
  // Raw blocks for the core's own records; null when memory is exhausted.
  virtual void* allocate(std::size_t size) = 0;
  virtual void* reallocate(void* block, std::size_t size) = 0;
  virtual void release(void* block) = 0;
};

// Every OS service the core uses: the walk's (WalkHost) and those that only the thread that
// runs the core calls.
class Host : public WalkHost {
 public:
  // The rule set the core runs under on this host; fixed for the host's life.
  virtual const Rules& rules() const = 0;

  // --- start-up -----------------------------------------------------------------------------
  // The argument vector as the platform's start-up gives it; element 0 is the program's full path.
  virtual std::vector<std::string> arguments() = 0;
  // The raw command tail: the text after the program's own name.
  virtual std::string command_tail() = 0;

  // --- names and directories ------------------------------------------------------------------
  // File status of path, following symbolic links; false when the query fails.
  virtual bool file_status(std::string_view path, FileStatus& out) = 0;
  // True when something of that name exists (the platform's existence test).
  virtual bool exists(std::string_view path) = 0;
  // True when path names a regular file (following links) that the user may execute.
  virtual bool is_executable(std::string_view path) = 0;
  // Current drive, 1 for a:, 0 on a host without drives.
  virtual int current_drive() = 0;
  // Full current directory of a drive (0: the host's only one), as the platform spells it
  // ("C:\WORK\SRC", "/home/user"); false when it cannot be had.
  virtual bool current_directory(int drive, std::string& out) = 0;

  // Starts a search: pattern is a directory path followed by a name pattern in its last
  // component ("dir/*.*"); mask selects directories, hidden and system entries as the DOS find
  // services do. Fills out with the first entry and returns the search (whose next entries
  // find_next gives), or null when nothing is found or the directory cannot be read.
  virtual std::unique_ptr<Search> find_first(std::string_view pattern, std::uint8_t mask,
                                             FindRecord& out) = 0;

  // --- time -----------------------------------------------------------------------------------
  // Calendar seconds to local time; nullopt when the value cannot be converted.
  virtual std::optional<LocalTime> local_time(std::int64_t seconds) = 0;

  // --- files and handles ----------------------------------------------------------------------
  // Opens a file (never a directory) in binary mode; a handle, or -1. A created file gets the
  // host's ordinary permissions.
  virtual int open_file(std::string_view path, unsigned mode) = 0;
  // Creates a new file that did not exist before (no existing file or link is ever opened);
  // a handle open for reading and writing, or -1.
  virtual int create_new_file(std::string_view path) = 0;
  // Writes count bytes; the number written, or -1 on an error.
  virtual std::int64_t write_file(int handle, const void* buffer, std::size_t count) = 0;
  // Moves the file position; the new position, or -1.
  virtual std::int64_t seek_file(int handle, std::int64_t offset, Seek whence) = 0;
  // A new handle for the same open file (numbered above the ten a command line can name, and
  // not passed on to started programs), or -1.
  virtual int duplicate_handle(int handle) = 0;
  // Makes target a copy of handle (closing what target was); false on an error. Handles 0 to 2
  // are passed on to started programs; a higher target is passed on when handle is.
  virtual bool force_duplicate_handle(int handle, int target) = 0;
  // Deletes a file; false when it could not be deleted.
  virtual bool delete_file(std::string_view path) = 0;

  // --- standard streams -----------------------------------------------------------------------
  // Buffered write to standard output; false once standard output has failed (output_failure
  // says why), after which nothing more is written to it.
  virtual bool write_output(std::string_view text) = 0;
  // Writes out what write_output has buffered; false when standard output has failed.
  virtual bool flush_output() = 0;
  // Why standard output failed; failed is false while it has not.
  virtual OutputFailure output_failure() const = 0;
  // True when standard output is a terminal (a console on Windows).
  virtual bool output_is_terminal() = 0;
  // True when standard error is a terminal (a console on Windows).
  virtual bool error_is_terminal() { return false; }
  // Makes standard output the file at path, created or truncated, with the host's ordinary
  // permissions and the mode standard output has (text mode on Windows), as a shell's '>'
  // does; what was buffered for the old one is written out first. Returns an empty text, or
  // the system's reason the file cannot be opened ("Permission denied"), standard output then
  // unchanged.
  virtual std::string redirect_output(std::string_view path) = 0;
  // One unbuffered write to handle 2.
  virtual void write_error(std::string_view text) = 0;
  // Readies standard output for the escape sequences that colour text (a console is switched
  // to read them); false when it is a terminal that cannot show them.
  virtual bool prepare_colour() { return true; }

  // --- the status line ------------------------------------------------------------------------
  // A line of its own on standard error; any thread may call these. On a terminal, show_status
  // draws text (one line of columns display columns, no control characters, narrower than the
  // terminal) in place of the line shown before, and clear_status removes it; every write to
  // standard error, every write to standard output when it is a terminal, the start of every
  // program and the exit clear it first, and nothing is drawn while a started program runs,
  // while standard output's terminal is in the middle of a line, or once the exit has begun.
  // Into a file or a pipe, show_status writes text as a line of its own.
  virtual void show_status(std::string_view /*text*/, std::size_t /*columns*/) {}
  virtual void clear_status() {}
  // Columns of standard error's terminal; 0 when it is none or cannot tell.
  virtual std::size_t error_columns() { return 0; }

  // --- environment and programs ---------------------------------------------------------------
  virtual std::optional<std::string> get_env(std::string_view name) = 0;
  // The user's own configuration file, read after the one beside the program, as the
  // platform's conventions place it (host/user_config.h); empty when there is none to look for.
  virtual std::string user_config_file() { return {}; }
  // Installs name=value in the environment that started programs inherit; false on failure,
  // also when the string is longer than the system lets a started program have.
  virtual bool set_env(std::string_view name, std::string_view value) = 0;
  // Removes name from that environment; false on failure.
  virtual bool unset_env(std::string_view /*name*/) { return false; }
  // The process identifier, for temporary names.
  virtual long process_id() = 0;
  // The DOS switch character.
  virtual char switch_char() = 0;
  // Starts the program at path with argument vector argv (argv[0] included), the current
  // environment and handles 0 to 2 (no other handle the core opened), and waits for it: its
  // exit code (0-255, with how it ended in the bits above), or -1 when it cannot be started.
  // Standard output is flushed first. Under the POSIX rules argv is the program's vector. Under
  // the DOS rules the elements after the first are its command tail, as the DOS start service
  // passes them: joined by single blanks, unchanged, after the program's path (quoted on
  // Windows); the program splits the tail itself. When it cannot start the program:
  // kStartFailed, or kStartTooLong for arguments and environment past the system's limit;
  // last_failure says why. A signal held (hold_signals) while the program runs is passed on to
  // it, and the wait goes on until it ends.
  virtual int start_program(std::string_view path, const std::vector<std::string>& argv) = 0;
  // Starts the program at path with argument vector argv (as start_program takes them) and the
  // current environment, its standard input reading nothing, its standard output a pipe that
  // the caller reads as the program writes, its standard error kept for ProgramOutput::finish;
  // the status line is not drawn until it has written something (it may ask something on the
  // terminal first, as ssh asks for a passphrase). Standard output is flushed first. Null when
  // it cannot be started: last_failure says why.
  virtual std::unique_ptr<ProgramOutput> start_reading(std::string_view path,
                                                       const std::vector<std::string>& argv) = 0;
  // The system's reason for the last failure of open_file, create_new_file, start_program or
  // start_reading on this thread ("No such file or directory"); empty when the host cannot tell.
  virtual std::string last_failure() { return {}; }

  // --- signals --------------------------------------------------------------------------------
  // From hold_signals to release_signals an interrupt, hang-up or termination does not end the
  // process: it is kept, passed on to a program started meanwhile, and told by held_signal (0:
  // none), so that the caller can put things in order and then end_by_signal.
  virtual void hold_signals() {}
  virtual void release_signals() {}
  virtual int held_signal() { return 0; }
  // Ends the process as that signal ends it, after flushing standard output.
  [[noreturn]] virtual void end_by_signal(int signal) {
    exit(128 + signal);
    std::abort();  // not reached: exit does not return
  }

  // --- exit -----------------------------------------------------------------------------------
  // Ends the process with status, after flushing standard output (whose failure it leaves to
  // the caller to have checked).
  [[noreturn]] virtual void exit(int status) = 0;
};

// The host of the machine the program runs on, built from main's arguments.
std::unique_ptr<Host> make_native_host(int argc, char** argv);

}  // namespace tavorin
