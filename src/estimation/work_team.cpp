#include "estimation/work_team.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

namespace pellucida {

// What the workers and the calling thread share, under `lock`.
struct WorkTeam::Shared {
  std::mutex lock;
  std::condition_variable start;     // a run begins, or the team ends
  std::condition_variable progress;  // a task ended
  bool ending = false;
  std::uint64_t run = 0;  // counts the runs begun
  std::int32_t count = 0;
  const Task* task = nullptr;
  std::int32_t busy = 0;  // workers still taking tasks of this run
  std::vector<std::uint8_t> done;
  std::vector<std::exception_ptr> failures;
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> failed{false};
};

WorkTeam::WorkTeam(std::int32_t workers) : shared_(std::make_unique<Shared>()) {
  const std::int32_t wanted = std::max(workers, 1);
  threads_.reserve(static_cast<std::size_t>(wanted));
  try {
    for (std::int32_t w = 0; w < wanted; ++w) threads_.emplace_back([this, w] { work(w); });
  } catch (...) {
    // A system that starts fewer threads than asked for: the blocks are
    // the same, and so is the result; those started end as the team does.
    if (threads_.empty()) throw;
  }
}

WorkTeam::~WorkTeam() {
  if (shared_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->ending = true;
  }
  shared_->start.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  shared_.reset();
}

void WorkTeam::work(std::int32_t worker) {
  Shared& shared = *shared_;
  std::uint64_t seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> guard(shared.lock);
    shared.start.wait(guard, [&] { return shared.ending || shared.run != seen; });
    if (shared.ending) return;
    seen = shared.run;
    const Task& task = *shared.task;
    const std::int32_t count = shared.count;
    guard.unlock();
    for (;;) {
      const std::int32_t index = shared.next.fetch_add(1);
      if (index >= count) break;
      std::exception_ptr failure;
      if (!shared.failed.load()) {
        try {
          task(worker, index);
        } catch (...) {
          failure = std::current_exception();
          shared.failed.store(true);
        }
      }
      guard.lock();
      shared.done[static_cast<std::size_t>(index)] = 1;
      shared.failures[static_cast<std::size_t>(index)] = failure;
      guard.unlock();
    }
    // The calling thread is woken when the run ends, and otherwise looks in
    // every kWaitingEveryMilliseconds: woken at the end of every task, it
    // took a processor from the workers a hundred times an evaluation, for
    // a notice that changes at most ten times a second.
    guard.lock();
    const bool last = --shared.busy == 0;
    guard.unlock();
    if (last) shared.progress.notify_one();
  }
}

void WorkTeam::run(std::int32_t count, const Task& task, const Waiting& waiting) {
  Shared& shared = *shared_;
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(std::max(count, 0)));
  {
    const std::lock_guard<std::mutex> guard(shared.lock);
    shared.count = count;
    shared.task = &task;
    shared.done.assign(seen.size(), 0);
    shared.failures.assign(seen.size(), nullptr);
    shared.next.store(0);
    shared.failed.store(false);
    shared.busy = workers();
    ++shared.run;
  }
  shared.start.notify_all();
  // The workers hold `task` until the last of them is done, whatever
  // `waiting` throws.
  std::exception_ptr heard;
  std::unique_lock<std::mutex> guard(shared.lock);
  for (;;) {
    const bool over = shared.busy == 0;
    if (!over) shared.progress.wait_for(guard, std::chrono::milliseconds(kWaitingEveryMilliseconds));
    std::copy(shared.done.begin(), shared.done.end(), seen.begin());
    guard.unlock();
    if (heard == nullptr) {
      try {
        waiting(seen);
      } catch (...) {
        heard = std::current_exception();
        shared.failed.store(true);
      }
    }
    guard.lock();
    if (over) break;
  }
  shared.task = nullptr;
  for (const std::exception_ptr& failure : shared.failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (heard) std::rethrow_exception(heard);
}

std::unique_ptr<WorkTeam> startWorkTeam(std::int32_t workers) {
  try {
    return std::make_unique<WorkTeam>(workers);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace pellucida
