// The lines that show a fit's progress: before the first iteration the
// criterion and the tolerance; from the second iteration on a step line
// with its criterion; under SWITCH ON the coefficients of every iteration
// that has not converged, four to a line.
#pragma once

#include "estimation/exact/exact_types.h"
#include "estimation/fit_types.h"
#include "platform/platform.h"
#include "report/fixed_format.h"

namespace pellucida {

// Shows on standard error, when it is a terminal, that a fit (or EXACT's
// counting) which has run for more than two seconds is still at work: one
// line, rewritten in place, with the iteration (or the term) and the
// strata done, or within a stratum of many records the share of its
// records taken in. It stands where the screen's next
// line will stand (the screen writes a line's end before the line, and its
// unfinished line waits in the output buffer), and it is cleared before the
// fit's lines are written and when the fit ends, so that the terminal shows
// what it would have shown without it; the screen and the results never
// see it.
class ProgressNotice {
 public:
  enum class Work { Fitting, Counting };

  ProgressNotice(ElapsedClock* clock, ErrorStream* errors, std::int32_t strataTotal, Work work = Work::Fitting);
  ~ProgressNotice();
  ProgressNotice(const ProgressNotice&) = delete;
  ProgressNotice& operator=(const ProgressNotice&) = delete;

  // `step`: the iteration of a fit, or the term being counted (its place
  // among those asked for).
  void update(std::int32_t step, std::int32_t strataDone) { update(step, strataDone, strataTotal_); }
  void update(std::int32_t step, std::int32_t strataDone, std::int32_t strataTotal);
  // Within stratum `stratum` of many records: the share of its records
  // taken in, in whole percent.
  void updateWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t percent);
  void iterationDone(std::int32_t iteration) { update(iteration, strataTotal_); }
  // Clears the line if one was shown.
  void finish();

  // How long a fit runs before its progress is shown, and how often the
  // line is rewritten after that.
  static constexpr double kQuietSeconds = 2.0;
  static constexpr double kRefreshSeconds = 0.25;

 private:
  // Shows the notice's line of `layout` with `values` when it is time to.
  void show(const LineLayout& layout, const FormatValues& values);

  ElapsedClock* clock_;
  ErrorStream* errors_;
  std::int32_t strataTotal_;
  Work work_;
  double start_ = 0.0;
  double lastShown_ = 0.0;
  std::size_t shownWidth_ = 0;
};

// EXACT's counting, told to the notice: the term and the strata of its
// counting multiplied in.
class CountingProgress final : public ExactProgress {
 public:
  explicit CountingProgress(ProgressNotice& notice) : notice_(notice) {}
  void working(std::int32_t request, std::int32_t strataDone, std::int32_t strataTotal) override {
    notice_.update(request, strataDone, strataTotal);
  }

 private:
  ProgressNotice& notice_;
};

class FitProgressLines final : public FitProgress {
 public:
  FitProgressLines(OutputUnit& destination, bool printIterations, ProgressNotice* notice = nullptr)
      : destination_(destination), printIterations_(printIterations), notice_(notice) {}

  // The criterion and the tolerance, before the fit starts.
  void printHeader(double tolerance);
  // Before the steps of a Firth fit's refit from a higher point.
  void printRestart();
  void iterated(const FitIteration& iteration) override;
  void working(std::int32_t iteration, std::int32_t strataDone, std::int32_t strataTotal) override;
  void workingWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t strataTotal, std::int32_t records,
                     std::int32_t recordCount) override;

 private:
  OutputUnit& destination_;
  bool printIterations_;
  ProgressNotice* notice_;
};

}  // namespace pellucida
