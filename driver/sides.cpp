/*
 * Turns a saved manifest file, or the manifest that ssh brings from another machine, into an
 * OtherSide for the comparison to read. Both openers build it in layers: a ManifestSource supplies
 * bytes, a ManifestStream is made over the source, check_header compares the stream's header with
 * the options, and a ManifestSide is made over the stream. That order has to stay, since each
 * layer is given the one below it. Refusals go through fatal with the file, operand or variable
 * named first, and finish_side is called once the reading is over.
 */
#include "driver/sides.h"

#include <atomic>

#include "execute/launch.h"
#include "execute/remote.h"

namespace tavorin {

namespace {

// A saved manifest, read through the host.
class FileSource : public ManifestSource {
 public:
  // Takes over an open handle, which close or the destructor gives back to the host.
  FileSource(Host& host, int handle) : host_(host), handle_(handle) {}
  ~FileSource() override {
    // The handle is -1 once close has run, so it is not closed a second time.
    if (handle_ >= 0) host_.close_file(handle_);
  }
  // A copy would hold the same handle and close it twice.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::int64_t read(char* buffer, std::size_t count, std::string& why) override {
    HostError error;
    const std::int64_t got = host_.read_file(handle_, buffer, count, &error);
    if (got < 0) why = error.reason.empty() ? std::string("cannot be read") : error.reason;
    return got;
  }
  // A file has no exit status to report, so the flag makes no difference and the reason is always
  // empty. A second call does nothing.
  std::string close(bool) override {
    if (handle_ >= 0) host_.close_file(handle_);
    handle_ = -1;
    return {};
  }

 private:
  Host& host_;
  int handle_;
};

// The output of ssh, which runs the manifest's writer on the other machine.
class ProgramSource : public ManifestSource {
 public:
  ProgramSource(std::unique_ptr<ProgramOutput> output, std::string program)
      : output_(std::move(output)), program_(std::move(program)) {}
  std::int64_t read(char* buffer, std::size_t count, std::string& why) override {
    HostError error;
    const std::int64_t got = output_->read(buffer, count, &error);
    if (got < 0) why = error.reason.empty() ? std::string("the connection failed") : error.reason;
    // ssh ended by itself, not because the reader stopped it.
    if (got == 0 && !interrupted_.load(std::memory_order_acquire)) ended_ = true;
    return got;
  }
  void interrupt() override {
    // The flag goes up before the stop: a read that then returns zero because of the stop finds it
    // set and leaves ended_ false.
    interrupted_.store(true, std::memory_order_release);
    output_->stop();
  }
  // ssh's reason, where ssh ended by itself or said something; where the manifest was found
  // wrong first, ssh is stopped and the reader's reason stands.
  std::string close(bool complete) override {
    // Output that nobody will read any more is stopped first, so that finish does not wait for ssh
    // to write the rest.
    if (!complete && !ended_) output_->stop();
    std::string errors;
    const int status = output_->finish(errors);
    if (!complete && !ended_) return {};
    // What the program there wrote beside a whole manifest is its trouble, which the manifest
    // records and the walk tells.
    if (complete && status == 0) return {};
    // Reached by a whole manifest with a nonzero status, and by output that ended by itself before
    // the manifest was complete, whatever the status.
    return remote_failure_reason(status, errors, program_);
  }

 private:
  std::unique_ptr<ProgramOutput> output_;
  std::string program_;
  // Set in read, used in close to choose between ssh's reason and the reader's.
  bool ended_ = false;
  std::atomic<bool> interrupted_{false};
};

// Opens the manifest file for reading; ends the run with its reason when it cannot be.
std::unique_ptr<ManifestSource> open_file_source(Run& run, const std::string& file) {
  const int handle = run.host.open_file(file, kOpenRead);
  if (handle < 0) {
    std::string reason = run.host.last_failure();
    fatal(run, file + ": " + (reason.empty() ? std::string("cannot be opened") : reason));
  }
  return std::make_unique<FileSource>(run.host, handle);
}

// What the options ask of the side that its manifest cannot give.
void check_header(Run& run, const ManifestStream& stream) {
  const ManifestHeader& header = stream.header();
  // The empty digest is tested first: it also differs from "sha256" and would otherwise give the
  // next message with a blank in it.
  if (run.options.compare_content && header.digest.empty())
    fatal(run, stream.label() + ": the manifest holds no digests (it was written without -c)");
  if (run.options.compare_content && header.digest != "sha256")
    fatal(run, stream.label() + ": the manifest's digests are " + header.digest +
                   ", which this program does not make");
  // Links must be treated alike on both sides, so a difference in either direction ends the run;
  // the header's value picks the message.
  if (header.links != run.options.no_dereference)
    fatal(run, stream.label() +
                   (header.links ? ": the manifest holds links as links: give --no-dereference"
                                 : ": the manifest holds links followed: --no-dereference cannot "
                                   "be given with it"));
}

}  // namespace

OtherSide open_manifest_side(Run& run, const std::string& file) {
  {
    // The inner block ends the checking pass: its source is destroyed, and its handle closed,
    // before the file is opened again.
    std::unique_ptr<ManifestSource> first = open_file_source(run, file);
    check_manifest(run, file, *first);
  }
  OtherSide side;
  // A new source starts at the first byte, as the check has already read through the other one.
  side.source = open_file_source(run, file);
  side.stream = std::make_unique<ManifestStream>(run, file, *side.source);
  check_header(run, *side.stream);
  side.side = std::make_unique<ManifestSide>(run, *side.stream);
  side.dir = side.stream->header().root;
  return side;
}

OtherSide open_remote_side(Run& run, const std::string& operand) {
  SshOperand target;
  if (std::string refusal = parse_ssh_operand(operand, target); !refusal.empty())
    fatal(run, operand + ": " + refusal);
  const std::optional<std::string> variable = run.host.get_env("TAVORIN_SSH");
  // An empty TAVORIN_SSH counts as unset.
  const std::string command = variable && !variable->empty() ? *variable : std::string("ssh");
  std::vector<std::string> words;
  if (std::string refusal = split_ssh_command(run.rules, command, words); !refusal.empty())
    fatal(run, "TAVORIN_SSH: " + refusal);
  // The first word alone names the program; the words after it are options that ssh_arguments
  // passes on.
  const std::string path = find_program(run.host, words[0]);
  if (path.empty()) fatal(run, operand + ": " + words[0] + ": the ssh command cannot be found");
  const std::string program = run.options.remote_program ? *run.options.remote_program : "tavorin";
  // The content and link options travel with the command, so that the header written there can
  // agree with what check_header asks here.
  const std::string remote = remote_manifest_command(
      program, target.path, run.options.compare_content, run.options.no_dereference);
  std::unique_ptr<ProgramOutput> output =
      run.host.start_reading(path, ssh_arguments(run.rules, words, target, remote));
  if (!output) {
    std::string reason = run.host.last_failure();
    fatal(run, operand + ": " + words[0] + ": " +
                   (reason.empty() ? std::string("cannot be started") : reason));
  }
  OtherSide side;
  side.source = std::make_unique<ProgramSource>(std::move(output), program);
  side.stream = std::make_unique<ManifestStream>(run, operand, *side.source);
  check_header(run, *side.stream);
  side.side = std::make_unique<ManifestSide>(run, *side.stream);
  side.dir = remote_file_prefix(target) + target.path;
  return side;
}

void finish_side(OtherSide& side) {
  // A side that was never opened has no stream and needs no ending.
  if (side.stream) side.stream->finish();
}

}  // namespace tavorin
