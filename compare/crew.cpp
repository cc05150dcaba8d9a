#include "compare/crew.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "host/spin.h"

namespace tavorin {

namespace {

// Looks at a count this many times before sleeping on it: what a worker runs is often done
// within microseconds, sooner than a sleep and a wake-up take.
constexpr int kSpins = 4000;

}  // namespace

// --- Job ----------------------------------------------------------------------------------------

Job::Job(std::function<void(std::size_t)> piece, std::size_t claimable)
    : piece_(std::move(piece)), claimable_(claimable) {
  if (claimable_ > 0) {
    claimed_ = std::make_unique<std::atomic<bool>[]>(claimable_);
    for (std::size_t k = 0; k < claimable_; ++k)
      claimed_[k].store(false, std::memory_order_relaxed);
  }
}

std::size_t Job::waiting() const {
  const std::uint32_t next = next_.load(std::memory_order_relaxed);
  const std::uint32_t published = published_.load(std::memory_order_relaxed);
  return published > next ? published - next : 0;
}

bool Job::claim(std::size_t k) {
  return k < claimable_ && !claimed_[k].exchange(true, std::memory_order_acq_rel);
}

bool Job::claim_next(std::size_t& k) {
  std::uint32_t next = next_.load(std::memory_order_acquire);
  for (;;) {
    if (next >= published_.load(std::memory_order_acquire)) return false;
    if (!next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) continue;
    // A piece claimed out of turn is passed over.
    if (next < claimable_ && claimed_[next].exchange(true, std::memory_order_acq_rel)) {
      next = next_.load(std::memory_order_acquire);
      continue;
    }
    k = next;
    return true;
  }
}

void Job::run(std::size_t k) {
  piece_(k);
  done_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) > 0) wake_all(done_);
}

void Job::wait_finished(std::size_t count) const {
  for (int spin = 0; spin < kSpins; ++spin) {
    if (done_.load(std::memory_order_acquire) >= count) return;
    spin_pause();
  }
  auto& waiters = const_cast<std::atomic<std::uint32_t>&>(waiters_);
  waiters.fetch_add(1, std::memory_order_seq_cst);
  for (std::uint32_t done; (done = done_.load(std::memory_order_seq_cst)) < count;)
    sleep_while(done_, done);
  waiters.fetch_sub(1, std::memory_order_seq_cst);
}

// --- Crew ---------------------------------------------------------------------------------------

Crew::Crew(unsigned threads, WorkSource& source)
    : source_(source), most_(threads > 1 ? threads - 1 : 0) {
  if (most_ > 0) threads_ = std::make_unique<std::thread[]>(most_);
}

Crew::~Crew() {
  stopping_.store(true, std::memory_order_seq_cst);
  epoch_.fetch_add(1, std::memory_order_seq_cst);
  wake_all(epoch_);
  unsigned started;
  {
    // No worker starts once stopping_ is seen under the lock.
    std::lock_guard<std::mutex> lock(start_mutex_);
    started = started_.load(std::memory_order_acquire);
  }
  for (unsigned i = 0; i < started; ++i) threads_[i].join();
}

void Crew::start_worker() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  const unsigned started = started_.load(std::memory_order_relaxed);
  if (started >= most_ || stopping_.load(std::memory_order_seq_cst)) return;
  // A thread the system will not start means fewer workers: the walk goes on with those it has.
  try {
    threads_[started] = std::thread([this] { source_.serve([this] { run_worker(); }); });
  } catch (const std::system_error&) {
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  started_.store(started + 1, std::memory_order_release);
}

void Crew::wake(unsigned count) {
  if (most_ == 0 || no_more_.load(std::memory_order_acquire)) return;
  epoch_.fetch_add(1, std::memory_order_seq_cst);
  const int sleeping = sleepers_.load(std::memory_order_seq_cst);
  for (unsigned i = 0; i < count; ++i) {
    if (static_cast<int>(i) < sleeping)
      wake_one(epoch_);
    else if (started_.load(std::memory_order_acquire) < most_)
      start_worker();
    else
      break;
  }
}

void Crew::publish(Job& job, std::size_t count) {
  if (most_ == 0) {
    job.published_.store(static_cast<std::uint32_t>(count), std::memory_order_release);
    return;
  }
  {
    std::lock_guard<ShortLock> lock(jobs_mutex_);
    job.published_.store(static_cast<std::uint32_t>(count), std::memory_order_release);
    if (!job.listed_) {
      // Oldest first: a job published earlier is nearer the reporting thread's place.
      job.listed_ = true;
      job.next_job_ = nullptr;
      job.prev_job_ = jobs_tail_;
      if (jobs_tail_)
        jobs_tail_->next_job_ = &job;
      else
        jobs_ = &job;
      jobs_tail_ = &job;
      job_count_.fetch_add(1, std::memory_order_release);
    }
  }
  // One worker for each piece beyond the one the publisher takes next, started here rather
  // than one by another: a thread the system is slow to run then holds up only itself.
  const std::size_t waiting = job.waiting();
  if (waiting > 1) wake(static_cast<unsigned>(std::min<std::size_t>(waiting - 1, most_)));
}

bool Crew::help(Job& job) {
  std::size_t k;
  if (!job.claim_next(k)) return false;
  job.run(k);
  return true;
}

void Crew::finish(Job& job) {
  while (help(job)) {
  }
  job.wait_finished(job.published());
  if (most_ == 0) return;
  // Taking the lock waits for a worker still counting the last piece it ran.
  std::lock_guard<ShortLock> lock(jobs_mutex_);
  unlist(job);
}

void Crew::unlist(Job& job) {
  if (!job.listed_) return;
  job.listed_ = false;
  if (job.prev_job_)
    job.prev_job_->next_job_ = job.next_job_;
  else
    jobs_ = job.next_job_;
  if (job.next_job_)
    job.next_job_->prev_job_ = job.prev_job_;
  else
    jobs_tail_ = job.prev_job_;
  job.next_job_ = job.prev_job_ = nullptr;
  job_count_.fetch_sub(1, std::memory_order_release);
}

// A piece of the oldest job that has one; the piece's end is counted under the lock, so that
// the job's owner, once it has taken the lock in finish, knows no worker touches the job.
bool Crew::take_piece() {
  if (job_count_.load(std::memory_order_acquire) == 0) return false;
  Job* job = nullptr;
  std::size_t k = 0;
  {
    std::lock_guard<ShortLock> lock(jobs_mutex_);
    for (Job* j = jobs_; j;) {
      if (j->claim_next(k)) {
        job = j;
        break;
      }
      // Every piece published is claimed: off the list, which publish puts it back on.
      Job* next = j->next_job_;
      unlist(*j);
      j = next;
    }
  }
  if (!job) return false;
  // More pieces wait than the owner takes next: one more worker is roused, which does the same
  // when it finds one, so that a job of many pieces spreads over every worker.
  if (job->waiting() > 1 && (sleepers_.load(std::memory_order_seq_cst) > 0 ||
                             started_.load(std::memory_order_acquire) < most_))
    wake();
  job->piece_(k);
  std::lock_guard<ShortLock> lock(jobs_mutex_);
  job->done_.fetch_add(1, std::memory_order_seq_cst);
  if (job->waiters_.load(std::memory_order_seq_cst) > 0) wake_all(job->done_);
  return true;
}

void Crew::run_worker() {
  for (;;) {
    const std::uint32_t seen = epoch_.load(std::memory_order_seq_cst);
    if (stopping_.load(std::memory_order_seq_cst)) return;
    if (!no_more_.load(std::memory_order_seq_cst)) {
      busy_.fetch_add(1, std::memory_order_seq_cst);
      bool did = false;
      if (!no_more_.load(std::memory_order_seq_cst)) did = take_piece() || source_.work();
      if (busy_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
          no_more_.load(std::memory_order_seq_cst))
        wake_all(busy_);
      if (did) continue;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (epoch_.load(std::memory_order_seq_cst) == seen &&
        !stopping_.load(std::memory_order_seq_cst))
      sleep_while(epoch_, seen);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }
}

void Crew::stop_taking() { no_more_.store(true, std::memory_order_seq_cst); }

void Crew::wait_idle() {
  for (std::uint32_t busy; (busy = busy_.load(std::memory_order_seq_cst)) > 0;)
    sleep_while(busy_, busy);
}

}  // namespace tavorin
