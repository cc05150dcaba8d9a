#include "driver/progress.h"

#include <cstdio>

#include "report/width.h"

namespace tavorin {

namespace {

// The first drawing, and the time between two on a terminal and elsewhere.
constexpr std::chrono::milliseconds kFirstAfter{1000};
constexpr std::chrono::milliseconds kTerminalEvery{100};
constexpr std::chrono::milliseconds kPlainEvery{1000};

// Columns of a terminal that does not tell its width.
constexpr std::size_t kDefaultColumns = 80;

}  // namespace

std::string byte_count(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string progress_text(const Rules& rules, std::uint64_t entries, std::uint64_t bytes,
                          bool content, std::string_view directory, std::size_t columns,
                          std::size_t& width) {
  std::string text = std::to_string(entries) + (entries == 1 ? " entry read" : " entries read");
  if (content) text += ", " + byte_count(bytes) + " compared";
  if (!directory.empty()) text += ", in ";
  const std::size_t head = display_width(rules, text);
  std::string shown = terminal_safe(rules, directory);
  std::size_t shown_width = display_width(rules, shown);
  if (columns > 0 && head + shown_width > columns) {
    // From the start on, whole characters give way to "..." until the rest fits.
    constexpr std::string_view kCut = "...";
    std::size_t start = 0;
    while (start < shown.size() && head + kCut.size() + shown_width > columns) {
      const std::size_t n = char_length(rules, std::string_view(shown).substr(start));
      shown_width -= display_width(rules, std::string_view(shown).substr(start, n));
      start += n;
    }
    shown = std::string(kCut) + shown.substr(start);
    shown_width += kCut.size();
    if (head + shown_width > columns) {  // not even the counts fit: they alone, cut
      text.resize(std::min(text.size(), columns));
      width = display_width(rules, text);
      return text;
    }
  }
  text += shown;
  width = head + shown_width;
  return text;
}

ProgressLine::ProgressLine(Run& run, bool in_place) : run_(run), in_place_(in_place) {
  run_.progress.watch();
  thread_ = std::thread([this] { work(); });
}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  thread_.join();
  if (in_place_) run_.host.clear_status();
}

void ProgressLine::draw() {
  std::size_t columns = 0;
  if (in_place_) {
    // One column spare: a line as wide as the terminal would leave the cursor past its edge.
    std::size_t terminal = run_.host.error_columns();
    if (terminal == 0) terminal = kDefaultColumns;
    columns = terminal > 1 ? terminal - 1 : 1;
  }
  std::size_t width = 0;
  const WalkProgress& p = run_.progress;
  const std::string text =
      progress_text(run_.rules, p.entries(), p.bytes(), run_.options.compare_content, p.directory(),
                    columns, width);
  run_.host.show_status(text, width);
}

void ProgressLine::work() {
  const auto every = in_place_ ? kTerminalEvery : kPlainEvery;
  auto next = std::chrono::steady_clock::now() + kFirstAfter;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_cv_.wait_until(lock, next, [this] { return stopping_; })) {
    lock.unlock();
    draw();
    lock.lock();
    // Never more often than every, however long a drawing took.
    next = std::chrono::steady_clock::now() + every;
  }
}

}  // namespace tavorin
