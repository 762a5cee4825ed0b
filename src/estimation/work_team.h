// Worker threads that share computations whose results depend on their
// index alone: the fit's blocks of strata, the refits of the tests and the
// limits, EXACT's terms and the parts of a data file read at once. Each
// user gives every task its own place for its result, so that the results
// are the same to the bit for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace pellucida {

// Worker threads started once and given numbered tasks again and again.
class WorkTeam {
 public:
  // Starts `workers` threads (at least one).
  explicit WorkTeam(std::int32_t workers);
  ~WorkTeam();
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;

  std::int32_t workers() const { return static_cast<std::int32_t>(threads_.size()); }

  // Runs task(worker, index) for every index 0..count - 1, each once, on
  // the workers (worker from 0), and returns when all have ended. Meanwhile
  // the calling thread, and it alone, calls waiting(done) at least every
  // kWaitingEveryMilliseconds and once all have ended, done[index] != 0
  // for each task ended.
  // An exception thrown by a task (memory not had, above all) stops the
  // tasks not yet begun, and the first by index is thrown again here once
  // every worker is done; so is one thrown by `waiting`, after those.
  using Task = std::function<void(std::int32_t worker, std::int32_t index)>;
  using Waiting = std::function<void(std::span<const std::uint8_t> done)>;
  void run(std::int32_t count, const Task& task, const Waiting& waiting);

  static constexpr std::int32_t kWaitingEveryMilliseconds = 100;

 private:
  struct Shared;
  void work(std::int32_t worker);

  std::unique_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// A team of `workers` threads, or none when the system has no thread to
// give: the calling thread then takes every task, with the same results.
std::unique_ptr<WorkTeam> startWorkTeam(std::int32_t workers);

}  // namespace pellucida
