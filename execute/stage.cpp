#include "execute/stage.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "execute/quoting.h"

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

constexpr std::size_t kSplitStep = 128;
constexpr std::size_t kNameStep = 8;
constexpr std::size_t kArgsStep = 32;
constexpr std::size_t kFileStep = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes from text[pos] up to, not including, the first byte that ends a program name or
// a file name, copied into a new block; pos moves past them. Under the shell's quoting a
// backslash takes the byte after it into the word, as the split at '|' reads it.
char* take_word(Host& host, CommandQuoting quoting, std::string_view text, std::size_t& pos,
                std::size_t step) {
  GrowingText word(host, step, 1);
  while (pos < text.size() && !ends_stage_word(text[pos])) {
    if (escapes_in_word(quoting, text[pos]) && pos + 1 < text.size()) word.store(text[pos++]);
    word.store(text[pos++]);
  }
  return word.take();
}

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

Stage* parse_stage(Host& host, const Rules& rules, std::string_view text) {
  Stage* stage = new (alloc_or_exit(host, sizeof(Stage))) Stage{};
  for (int h = 0; h < kMappedHandles; ++h) stage->handle_map[h] = static_cast<std::int16_t>(h);

  std::size_t pos = 0;
  while (pos < text.size() && is_stage_blank(text[pos])) ++pos;
  stage->name = take_word(host, rules.command_quoting, text, pos, kNameStep);
  if (pos < text.size() && is_stage_blank(text[pos])) ++pos;

  GrowingText args(host, kArgsStep, 1);
  QuoteTracker quote(rules.command_quoting);
  // The byte before is a blank that separates words: one the quoting protects (an escaped
  // blank under the shell's rules) belongs to the word before, as the shell reads it.
  bool after_blank = false;
  while (pos < text.size()) {
    const char c = text[pos];
    if (quote.protects_next()) {
      quote.step(c);
      args.store(c);
      after_blank = false;
      ++pos;
      continue;
    }
    if ((args.size() == 0 || after_blank) && pos + 3 < text.size() && is_digit(c) &&
        text[pos + 1] == '>' && text[pos + 2] == '&' && is_digit(text[pos + 3])) {
      stage->handle_map[c & 0x0F] = static_cast<std::int16_t>(text[pos + 3] & 0x0F);
      pos += 4;
      after_blank = false;
      continue;
    }
    if (c == '<' || c == '>') {
      const bool input = c == '<';
      const bool append = !input && pos + 1 < text.size() && text[pos + 1] == '>';
      pos += append ? 2 : 1;
      while (pos < text.size() && is_stage_blank(text[pos])) ++pos;
      char* file = take_word(host, rules.command_quoting, text, pos, kFileStep);
      char*& slot = input ? stage->input_file : stage->output_file;
      if (slot) {
        host.release(file);  // the first redirection of each direction wins
      } else {
        slot = file;
        if (input)
          stage->input_mode = kOpenRead;
        else
          stage->output_mode = kOpenWrite | kOpenCreate | (append ? kOpenAppend : kOpenTruncate);
      }
      after_blank = false;
      continue;
    }
    quote.step(c);
    args.store(c);
    after_blank = is_stage_blank(c);
    ++pos;
  }
  stage->args = args.take();
  return stage;
}

Stage* parse_command_line(Host& host, const Rules& rules, std::string_view line) {
  Stage* head = nullptr;
  Stage** tail = &head;
  GrowingText split(host, kSplitStep, 2);
  QuoteTracker quote(rules.command_quoting);
  std::size_t pos = 0;
  for (;;) {
    split.reserve();
    const char c = pos < line.size() ? line[pos++] : '\0';
    const bool end = c == '\0';  // the line ends at its first NUL
    if (!end && is_reader_lead(rules, c) && pos < line.size() && line[pos] != '\0') {
      split.put(c);
      split.put(line[pos++]);  // never taken for '|' or a quote
      continue;
    }
    if (end || (c == '|' && !quote.protects_next())) {
      *tail = parse_stage(host, rules, split.view());
      tail = &(*tail)->next;
      if (end) break;
      split.clear();
      continue;
    }
    quote.step(c);
    split.put(c);
  }
  return head;
}

void release_stages(Host& host, Stage* first) {
  while (first) {
    Stage* next = first->next;
    host.release(first->name);
    host.release(first->args);
    host.release(first->input_file);
    host.release(first->output_file);
    host.release(first);
    first = next;
  }
}

}  // namespace tavorin
