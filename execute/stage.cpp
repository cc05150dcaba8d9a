#include "execute/stage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "execute/reader.h"

namespace tavorin {

namespace {

// The module's messages go straight to handle 2, with the module's own prefix.
[[noreturn]] void out_of_memory(Host& host, std::string_view message) {
  host.write_error(message);
  host.exit(1);
  std::abort();  // not reached: the host's exit does not return
}

// A string under construction in a host block that starts at a fixed capacity and grows by the
// same step when the next store might not fit: before each store, when the write index is at
// least capacity - slack.
class GrowingText {
 public:
  GrowingText(Host& host, std::size_t step, std::size_t slack)
      : host_(host),
        step_(step),
        slack_(slack),
        capacity_(step),
        data_(static_cast<char*>(alloc_or_exit(host, step))) {}
  ~GrowingText() { host_.release(data_); }
  GrowingText(const GrowingText&) = delete;
  GrowingText& operator=(const GrowingText&) = delete;

  // Makes room for the next store.
  void reserve() {
    if (size_ + slack_ < capacity_) return;
    data_ = static_cast<char*>(realloc_or_exit(host_, data_, capacity_ + step_));
    capacity_ += step_;
  }
  void put(char c) { data_[size_++] = c; }
  // reserve, then put.
  void store(char c) {
    reserve();
    put(c);
  }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  void clear() { size_ = 0; }
  // The terminated block, now the caller's.
  char* take() {
    data_[size_] = '\0';
    char* block = data_;
    data_ = nullptr;
    return block;
  }

 private:
  Host& host_;
  std::size_t step_, slack_, capacity_;
  char* data_;
  std::size_t size_ = 0;
};

constexpr std::size_t kNameStep = 8;
constexpr std::size_t kArgsStep = 32;
constexpr std::size_t kFileStep = 16;

// A stage under construction.
struct StageBuilder {
  explicit StageBuilder(Host& host)
      : name(host, kNameStep, 1), program(host, kNameStep, 1), args(host, kArgsStep, 1) {}
  GrowingText name, program, args;
  std::vector<Redirection> redirections;
  std::vector<std::unique_ptr<GrowingText>> files;  // each redirection's file name, or null
  bool here_document = false;
};

}  // namespace

void* alloc_or_exit(Host& host, std::size_t size) {
  void* block = host.allocate(size);
  if (!block) out_of_memory(host, "xsystem: Out of memory.!\n");
  std::memset(block, 0, size);
  return block;
}

void* realloc_or_exit(Host& host, void* block, std::size_t size) {
  void* grown = host.reallocate(block, size);
  if (!grown) out_of_memory(host, "xsystem: Out of memory!.\n");
  return grown;
}

Stage* parse_command_line(Host& host, const Rules& rules, std::string_view line) {
  line = line.substr(0, std::min(line.size(), line.find('\0')));  // the line ends at its NUL
  const LineReading reading = read_command_line(rules, line);
  std::vector<std::unique_ptr<StageBuilder>> stages;
  stages.reserve(reading.stages);
  for (std::size_t s = 0; s < reading.stages; ++s)
    stages.push_back(std::make_unique<StageBuilder>(host));

  for (std::size_t i = 0; i < line.size(); ++i) {
    const ReadByte& b = reading.bytes[i];
    const char c = line[i];
    StageBuilder& stage = *stages[b.stage];
    switch (b.part) {
      case Part::Blank:
      case Part::Bar: break;
      case Part::Name:
        stage.name.store(c);
        if (b.kept) stage.program.store(c);
        break;
      case Part::HereBody:
        // A body that belongs to an earlier stage starts on a line of its own there.
        if (stage.args.size() > 0 && stage.args.view().back() != '\n' &&
            (i == 0 || reading.bytes[i - 1].part != Part::HereBody ||
             reading.bytes[i - 1].stage != b.stage))
          stage.args.store('\n');
        stage.args.store(c);
        break;
      case Part::Argument:
        stage.args.store(c);
        if (b.redirect == Redirect::HereDocument) stage.here_document = true;
        break;
      case Part::Operator: {
        if (b.redirect == Redirect::None) break;
        Redirection r{
            b.handle, b.redirect == Redirect::Duplicate, b.redirect == Redirect::Close, b.source, 0,
            nullptr};
        if (!r.duplicate && !r.close)
          r.mode = b.redirect == Redirect::Input    ? kOpenRead
                   : b.redirect == Redirect::Append ? kOpenWrite | kOpenCreate | kOpenAppend
                                                    : kOpenWrite | kOpenCreate | kOpenTruncate;
        stage.redirections.push_back(r);
        stage.files.push_back(
            r.duplicate || r.close ? nullptr : std::make_unique<GrowingText>(host, kFileStep, 1));
        break;
      }
      case Part::File:
        if (b.kept && !stage.files.empty() && stage.files.back()) stage.files.back()->store(c);
        break;
    }
  }

  Stage* head = nullptr;
  Stage** tail = &head;
  for (auto& built : stages) {
    Stage* stage = new (alloc_or_exit(host, sizeof(Stage))) Stage{};
    *tail = stage;
    tail = &stage->next;
    stage->name = built->name.take();
    stage->program = built->program.take();
    stage->args = built->args.take();
    stage->here_document = built->here_document;
    if (built->redirections.empty()) continue;
    const std::size_t count = built->redirections.size();
    stage->redirections =
        static_cast<Redirection*>(alloc_or_exit(host, count * sizeof(Redirection)));
    stage->redirection_count = count;
    for (std::size_t r = 0; r < count; ++r) {
      stage->redirections[r] = built->redirections[r];
      if (built->files[r]) stage->redirections[r].file = built->files[r]->take();
    }
  }
  return head;
}

void release_stages(Host& host, Stage* first) {
  while (first) {
    Stage* next = first->next;
    host.release(first->name);
    host.release(first->program);
    host.release(first->args);
    for (std::size_t r = 0; r < first->redirection_count; ++r)
      host.release(first->redirections[r].file);
    host.release(first->redirections);
    host.release(first);
    first = next;
  }
}

}  // namespace tavorin
