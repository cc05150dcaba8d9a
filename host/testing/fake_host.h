// An in-memory host for tests: a small file tree under either rule set, a terminal behind handles
// 0 to 2 that redirections can replace, scriptable programs, and faults on demand (fail the Nth
// call of a service once or for good). Its services are not safe from several threads at once:
// tests of the threaded walk put a LockedWalkHost before its WalkHost part; the table of handles,
// which the reporting thread's standard streams share with the files the walk opens, has a
// mutex of its own.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace tavorin {

// Thrown by FakeHost::exit so that a test sees the status of a fatal end.
struct FakeExit {
  int status;
};

class FakeHost : public Host {
 public:
  // A program's behaviour when started: it reads and writes handles 0 to 2 through the host
  // and returns its exit code.
  using Program = std::function<int(FakeHost& host, const std::vector<std::string>& argv)>;

  enum class Service {
    FileStatus,
    Exists,
    CurrentDirectory,
    FindFirst,
    FindNext,
    LocalTime,
    MakeTime,
    Open,
    Read,
    Allocate,
    Reallocate,
    StartProgram,
    SetEnv,
    CreateNew,
    WriteOutput,
    OpenDirectory,
    RedirectOutput,
    StartReading,
    QueryEntry,
    Count_
  };

  explicit FakeHost(const Rules& rules);
  ~FakeHost() override;

  // --- building the tree (paths in the host's own spelling; DOS paths may name a drive) ---
  // A directory, with its parents made as plain directories where missing.
  void add_dir(std::string_view path, std::uint8_t attributes = kAttrDirectory,
               std::uint16_t dos_time = 0, std::uint16_t dos_date = 0x21);
  // A file holding contents; size defaults to the contents' length and may be set larger (the
  // missing bytes read as zeros) or smaller (reads stop at size).
  void add_file(std::string_view path, std::string contents = {}, std::uint8_t attributes = 0,
                std::uint16_t dos_time = 0, std::uint16_t dos_date = 0x21,
                std::optional<std::int64_t> size = std::nullopt);
  // A symbolic link at path holding target. The fake never follows it: a search with
  // kAttrLink in its mask gives it as a link with its target; one without, as a plain entry of
  // the target's length, as a link that points nowhere is described.
  void add_link(std::string_view path, std::string_view target, std::uint16_t dos_time = 0,
                std::uint16_t dos_date = 0x21);
  // A volume label entry in a directory; delivered by searches whatever their mask.
  void add_volume_label(std::string_view dir, std::string_view label);
  // Under rules that fold case, the directory at path keeps its entries' names apart by case
  // (as Windows lets a directory do): "A.txt" and "a.txt" in it are two entries, each reached
  // by its own spelling alone. Entries added to it afterwards count.
  void set_case_sensitive(std::string_view path);
  // Full time for an entry whose time the packing cannot hold. This and set_id throw
  // std::invalid_argument for a path that names nothing.
  void set_full_time(std::string_view path, std::int64_t seconds);
  // The identity an entry reports from now on (as a link to another directory would).
  void set_id(std::string_view path, FileId id);
  // A program file (executable) that runs program when started; without one it exits 0.
  void add_program(std::string_view path, Program program = {});
  // What a program started by start_reading does: it writes output to its standard output and
  // errors to its standard error, and ends with status; the read after fail_after bytes of its
  // output fails for reason fail_code (an error number); each read gives at most chunk bytes
  // (0: as many as asked).
  struct Stream {
    std::string output;
    std::string errors;
    int status = 0;
    std::size_t fail_after = std::string::npos;
    int fail_code = EIO;
    std::size_t chunk = 0;
  };
  using StreamProgram = std::function<Stream(FakeHost& host, const std::vector<std::string>& argv)>;
  // A program file that start_reading runs as program says; start_program runs it as a program
  // that writes nothing and exits 0.
  void add_stream_program(std::string_view path, StreamProgram program);
  // A program file that start_program cannot start: it gives result (kStartFailed or
  // kStartTooLong) and last_failure gives reason.
  void add_unstartable(std::string_view path, int result, std::string reason);
  void set_executable(std::string_view path, bool executable = true);
  // Current drive (1 = a:) and a drive's current directory ("C:\WORK" or "/home/x").
  void set_current_drive(int drive) { current_drive_ = drive; }
  void set_current_dir(int drive, std::string_view full_path);

  // --- faults ---
  // Fails the nth call (1 = the next one) of service from now on, for the reason the system
  // error number code stands for (EACCES, EMFILE, ENFILE, ENOMEM, EIO, ...); with forever, that
  // call and every later one.
  void fail(Service service, int nth = 1, bool forever = false, int code = EIO);
  // Opening the directory or file at path fails from now on, for reason code (0: it opens again).
  void set_unreadable(std::string_view path, int code = EACCES);
  // Searches deliver the entry at path without its status, for reason code.
  void set_status_failure(std::string_view path, int code = EACCES);
  // A search of the directory at path fails, for reason code, after delivering at most after
  // records ("." and ".." among them where it holds them); code 0: it no longer fails.
  void set_search_failure(std::string_view path, std::size_t after, int code = EIO);
  // At most this many directories, searches and files (besides handles 0 to 2) open at once:
  // an open past it fails with EMFILE, as under a descriptor limit (0: no limit).
  void set_handle_limit(int most) { handle_limit_ = most; }
  // The system's text for error number code, as this host gives it.
  static std::string reason_of(int code);
  // Reads return at most this many bytes per call (0: no limit).
  void set_short_reads(std::size_t most) { short_reads_ = most; }
  // list_names gives names alone, each to be queried (true), or whole records as find_first_in
  // does, as a host whose listing carries the status does (false).
  bool names_only = true;
  // What seeks answers for every file; with uncached, a read_at asking for cached bytes only
  // gets kNotCached.
  bool seeking = false;
  bool uncached = false;
  // How often a service has been called.
  int calls(Service service) const { return calls_[static_cast<int>(service)]; }

  // --- the terminal behind handles 0 to 2 ---
  std::string input;   // what its standard input holds
  std::string screen;  // what reached its standard output, in order: flushed
                       // output and what programs wrote there
  // True when handles 0, 1 and 2 are the terminal's again, each its own stream.
  bool standard_handles_are_terminal() const;

  // --- for programs and tests ---
  std::string read_all(int handle);  // reads handle to its end
  void write_text(int handle, std::string_view text);
  bool has_file(std::string_view path);
  std::string contents(std::string_view path);  // throws std::invalid_argument when missing

  // --- what the core did ---
  std::string out;                      // standard output, as written (before any flush)
  bool terminal = false;                // what output_is_terminal answers
  bool error_terminal = false;          // what error_is_terminal answers
  std::size_t env_limit = 0;            // set_env fails past name=value this long (0: none)
  int ended_by_signal = 0;              // the signal end_by_signal was given
  bool reader_gone_on_failure = false;  // a failing WriteOutput is a closed pipe, not a full disk
  std::string err;                      // what reached the terminal's standard error
  std::vector<std::string> err_writes;  // each write_error, wherever handle 2 led
  std::vector<std::string> opened;      // paths opened with open_file, in order
  std::vector<std::string> searches;    // patterns given to find_first, in order
  int flushes = 0;
  std::int64_t bytes_read = 0;
  int open_handles() const;  // handles open besides 0, 1 and 2
  int open_directories() const { return open_directories_; }
  std::size_t live_blocks() const { return blocks_.size(); }

  // --- start-up and environment ---
  std::vector<std::string> argv{"C:\\BIN\\TAVORIN.EXE"};
  std::string tail;
  std::string user_config;  // what user_config_file answers
  std::map<std::string, std::string> env;
  char switch_character;  // what switch_char answers; the rules' default at first

  // --- Host ---
  const Rules& rules() const override { return rules_; }
  std::vector<std::string> arguments() override { return argv; }
  std::string command_tail() override { return tail; }
  bool file_status(std::string_view path, FileStatus& out) override;
  bool exists(std::string_view path) override;
  bool is_executable(std::string_view path) override;
  int current_drive() override;
  bool current_directory(int drive, std::string& out) override;
  std::unique_ptr<Search> find_first(std::string_view pattern, std::uint8_t mask,
                                     FindRecord& out) override;
  bool find_next(Search& search, FindRecord& out, HostError* error) override;
  std::unique_ptr<Directory> open_directory(const Directory* parent, std::string_view name,
                                            HostError* error) override;
  std::unique_ptr<Search> find_first_in(const Directory& dir, std::string_view pattern,
                                        std::uint8_t mask, FindRecord& out,
                                        HostError* error) override;
  std::unique_ptr<Search> list_names(const Directory& dir, std::uint8_t mask, FindRecord& out,
                                     HostError* error) override;
  Query query_entry(const Directory& dir, std::string_view name, std::uint8_t mask,
                    FindRecord& out) override;
  std::int64_t read_at(int handle, std::int64_t offset, void* buffer, std::size_t count,
                       bool cached_only, HostError* error) override;
  bool seeks(int) override { return seeking; }
  int open_file_in(const Directory& dir, std::string_view name, unsigned mode,
                   HostError* error) override;
  std::optional<std::int64_t> make_time(const LocalTime& local) override;
  std::optional<LocalTime> local_time(std::int64_t seconds) override;
  int open_file(std::string_view path, unsigned mode) override;
  // open_file, with why it failed in error (when not null).
  int open_file(std::string_view path, unsigned mode, HostError* error);
  int create_new_file(std::string_view path) override;
  std::int64_t read_file(int handle, void* buffer, std::size_t count, HostError* error) override;
  // read_file for a caller that needs no reason.
  std::int64_t read_file(int handle, void* buffer, std::size_t count) {
    return read_file(handle, buffer, count, nullptr);
  }
  std::int64_t write_file(int handle, const void* buffer, std::size_t count) override;
  std::int64_t seek_file(int handle, std::int64_t offset, Seek whence) override;
  bool close_file(int handle) override;
  int duplicate_handle(int handle) override;
  bool force_duplicate_handle(int handle, int target) override;
  bool delete_file(std::string_view path) override;
  bool write_output(std::string_view text) override;
  bool flush_output() override;
  OutputFailure output_failure() const override { return failure_; }
  bool output_is_terminal() override { return terminal; }
  bool error_is_terminal() override { return error_terminal; }
  // Through open_file, then force_duplicate_handle onto 1; its fault gives "Permission denied".
  std::string redirect_output(std::string_view path) override;
  void write_error(std::string_view text) override;
  std::optional<std::string> get_env(std::string_view name) override;
  std::string user_config_file() override { return user_config; }
  bool set_env(std::string_view name, std::string_view value) override;
  bool unset_env(std::string_view name) override;
  long process_id() override { return 4242; }
  char switch_char() override { return switch_character; }
  int start_program(std::string_view path, const std::vector<std::string>& argv) override;
  std::unique_ptr<ProgramOutput> start_reading(std::string_view path,
                                               const std::vector<std::string>& argv) override;
  std::string last_failure() override { return last_failure_; }
  // Programs start_reading started that are still running, and how many were stopped.
  int running_streams() const { return running_streams_; }
  int stopped_streams() const { return stopped_streams_; }
  // Signals: a program raises one with raise_signal; held, it waits for held_signal.
  void hold_signals() override { holding_ = true; }
  void release_signals() override { holding_ = false; }
  int held_signal() override { return held_; }
  [[noreturn]] void end_by_signal(int signal) override;
  // An interrupt, hang-up or termination arriving now (numbered as the caller likes).
  void raise_signal(int signal);
  void* allocate(std::size_t size) override;
  void* reallocate(void* block, std::size_t size) override;
  void release(void* block) override;
  [[noreturn]] void exit(int status) override;

  // Programs started, each as its path and vector.
  std::vector<std::vector<std::string>> started;

 private:
  struct Node;
  struct FakeDirectory;
  struct Fault {
    int at = 0;  // call number that fails, 0: none
    bool forever = false;
    int code = EIO;
  };
  // An open file shared by a handle and its copies, as the OS shares one.
  struct OpenFile {
    std::shared_ptr<Node> node;
    std::int64_t position = 0;
    bool append = false;
  };

  // True when this call of service is to fail; error (when not null) then says why.
  bool take_fault(Service service, HostError* error = nullptr);
  // True when one more directory, search or file would pass the handle limit (error says so).
  bool out_of_handles(HostError* error) const;
  // True when path is set unreadable (error says why).
  bool refused(std::string_view path, HostError* error);
  // Splits a path into the key of its directory node and its last component.
  std::optional<std::string> key_of(std::string_view path) const;
  Node* lookup(std::string_view path);
  std::shared_ptr<Node> lookup_shared(std::string_view path);
  Node& existing(std::string_view path);
  Node* make_node(std::string_view path, bool directory);
  // The entries of directory d (a root when root) that pattern and mask admit, as a search.
  // A root when dir_key ends in '/'; error says why a search that is to fail does.
  std::unique_ptr<Search> search(const Node& d, const std::string& dir_key,
                                 std::string_view name_pattern, std::uint8_t mask, FindRecord& out,
                                 HostError* error, bool names = false);
  // The record a search gives of the entry c (key its key) under mask.
  FindRecord record_of(const Node& c, const std::string& key, std::uint8_t mask) const;
  // dir and name joined with '/' unless dir ends in a separator (or a drive's ':').
  std::string join(const std::string& dir, std::string_view name) const;
  int new_handle(std::shared_ptr<OpenFile> file);
  // The open file behind handle, or null.
  std::shared_ptr<OpenFile> file_of(int handle) const;

  const Rules& rules_;
  int current_drive_ = 3;
  std::map<int, std::string> cwd_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;    // by key
  std::shared_ptr<OpenFile> terminal_[3];                 // the terminal's three streams
  std::map<std::string, Program> programs_;               // by key
  std::map<std::string, StreamProgram> stream_programs_;  // by key
  int running_streams_ = 0;
  int stopped_streams_ = 0;
  int calls_[static_cast<int>(Service::Count_)] = {};
  Fault faults_[static_cast<int>(Service::Count_)];
  std::size_t short_reads_ = 0;
  mutable std::mutex handles_mutex_;  // guards handles_ and next_handle_
  std::map<int, std::shared_ptr<OpenFile>> handles_;
  int next_handle_ = 10;
  std::set<void*> blocks_;
  OutputFailure failure_;
  int open_directories_ = 0;
  int open_searches_ = 0;
  int handle_limit_ = 0;
  std::set<std::string> case_sensitive_;       // keys of directories that keep case apart
  std::map<std::string, int> unreadable_;      // by key: the reason an open fails
  std::map<std::string, int> status_failure_;  // by key: the reason its status is missing
  std::map<std::string, std::pair<std::size_t, int>> search_failure_;  // by key
  std::string pending_;  // written to standard output, not yet flushed
  std::map<std::string, std::pair<int, std::string>> unstartable_;  // by key
  std::string last_failure_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace tavorin
