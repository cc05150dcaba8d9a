// The walk's worker threads and the jobs they share: a job is one item's work cut into pieces
// (the status queries of a big directory, the ranges of a large file, a node's content
// comparisons) that any free thread runs, its owner among them; the rest of their time the
// workers take the walk's ordered work from a WorkSource. Threads start when there is work for
// them and sleep when there is none.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/spin.h"

namespace tavorin {

class Crew;

// One item's work in pieces, numbered from 0. The owner publishes pieces as it has them
// (Crew::publish), any thread claims and runs them, and the owner ends the job with
// Crew::finish, which runs what nobody claimed and waits for the rest. A piece never throws and
// never waits for another piece; what it finds it keeps in the owner's data.
class Job {
 public:
  // piece(k) runs piece k. With claimable, each of the first claimable pieces may also be
  // claimed by its number (claim), out of turn.
  explicit Job(std::function<void(std::size_t)> piece, std::size_t claimable = 0);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Pieces published so far, and those finished.
  std::size_t published() const { return published_.load(std::memory_order_acquire); }
  std::size_t finished() const { return done_.load(std::memory_order_acquire); }
  // Pieces published that no thread has claimed yet (an estimate, for throttling).
  std::size_t waiting() const;
  // Claims piece k out of turn (k < claimable): false when a thread has claimed it already.
  bool claim(std::size_t k);
  // Runs piece k, claimed by this thread, and counts it finished.
  void run(std::size_t k);
  // Claims the next piece in turn that nobody has claimed: its number, or false.
  bool claim_next(std::size_t& k);
  // Waits until the pieces finished reach count (all of them, when that is published()).
  void wait_finished(std::size_t count) const;
  // Waits until the pieces finished are no longer seen (a count finished() gave).
  void wait_past(std::size_t seen) const { wait_finished(seen + 1); }

 private:
  friend class Crew;
  std::function<void(std::size_t)> piece_;
  std::unique_ptr<std::atomic<bool>[]> claimed_;  // per claimable piece: claimed already
  std::size_t claimable_;
  std::atomic<std::uint32_t> next_{0};       // the next piece in turn
  std::atomic<std::uint32_t> published_{0};  // pieces there are
  std::atomic<std::uint32_t> done_{0};       // pieces finished
  std::atomic<std::uint32_t> waiters_{0};    // threads in wait_finished
  Job* next_job_ = nullptr;                  // in the crew's list while published
  Job* prev_job_ = nullptr;
  bool listed_ = false;
};

// Where the workers find the walk's ordered work when no job has a piece for them.
class WorkSource {
 public:
  virtual ~WorkSource() = default;
  // Takes one task for the calling worker and runs it; false when there is none to take now.
  virtual bool work() = 0;
  // Runs a worker's whole life (loop) on its thread: a source that keeps something for each
  // thread makes it here, around loop. By default, loop alone.
  virtual void serve(const std::function<void()>& loop) { loop(); }
};

// The worker threads of one walk. The thread that makes the crew is its owner (the reporting
// thread) and counts among threads; it never sleeps in the crew, it only waits for jobs.
class Crew {
 public:
  // At most threads - 1 workers, started as work comes; none when threads is 1 or less.
  Crew(unsigned threads, WorkSource& source);
  // Stops the workers (each finishes what it runs) and joins them.
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // True when the crew may have workers at all.
  bool has_workers() const { return most_ > 0; }
  // Workers started so far.
  unsigned started() const { return started_.load(std::memory_order_acquire); }

  // Makes the pieces of job up to count available to every thread, and wakes (or starts) a
  // worker for each waiting piece but one, the one the publisher takes next itself.
  void publish(Job& job, std::size_t count);
  // Ends job: no more pieces come. Runs here every piece nobody has claimed, waits for those
  // that others run, and takes the job off the list. Always returns with every piece finished.
  void finish(Job& job);
  // Runs one piece of job here if one is unclaimed: false when there is none.
  bool help(Job& job);
  // New work is there beyond what the caller takes next: count workers are woken, or started
  // where too few sleep.
  void wake(unsigned count = 1);
  // From now on the workers take no more work of any kind but finish what they run; the owner
  // then waits (idle) until none runs anything.
  void stop_taking();
  void wait_idle();
  // True when some published job may have a piece for a worker to claim.
  bool has_jobs() const { return job_count_.load(std::memory_order_acquire) > 0; }
  // True when stop_taking has been called.
  bool stopped() const { return no_more_.load(std::memory_order_acquire); }

 private:
  void run_worker();
  bool take_piece();
  // Takes job off the list of published jobs (jobs_mutex_ held).
  void unlist(Job& job);
  void start_worker();

  WorkSource& source_;
  const unsigned most_;                     // workers at most
  std::unique_ptr<std::thread[]> threads_;  // started workers
  std::atomic<unsigned> started_{0};
  std::mutex start_mutex_;
  std::atomic<bool> stopping_{false};    // the crew is going away
  std::atomic<bool> no_more_{false};     // stop_taking
  std::atomic<std::uint32_t> epoch_{0};  // changes with every wake and at the end
  std::atomic<int> sleepers_{0};
  std::atomic<std::uint32_t> busy_{0};  // workers running something
  ShortLock jobs_mutex_;
  Job* jobs_ = nullptr;       // published jobs with pieces to claim, oldest first
  Job* jobs_tail_ = nullptr;  // the newest of them
  std::atomic<int> job_count_{0};
};

}  // namespace tavorin
