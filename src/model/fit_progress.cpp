/*
 * Shows a fit's progress in two ways. ProgressNotice rewrites a single line on the error stream,
 * and only when a clock is given and that stream is a terminal; it waits out a quiet interval and
 * then refreshes at most once per refresh interval. FitProgressLines writes each iteration's step
 * and coefficients to the results and drives the notice, clearing it before each iteration's
 * lines. finish, which the destructor also runs, blanks the notice, and the next show then draws
 * at once.
 */
#include "model/fit_progress.h"

#include <algorithm>
#include <string>

#include "report/results_layouts.h"

namespace pellucida {

// An error stream that is not a terminal is dropped, so show and finish then do nothing; start_
// marks the beginning of the quiet interval.
ProgressNotice::ProgressNotice(ElapsedClock* clock, ErrorStream* errors, std::int32_t strataTotal, Work work)
    : clock_(clock),
      errors_(errors != nullptr && errors->isTerminal() ? errors : nullptr),
      strataTotal_(strataTotal),
      work_(work) {
  if (clock_ != nullptr) start_ = clock_->seconds();
}

ProgressNotice::~ProgressNotice() { finish(); }

void ProgressNotice::update(std::int32_t step, std::int32_t strataDone, std::int32_t strataTotal) {
  static const LineLayout kFitting(R"((1X, "PELLUCIDA is fitting: iteration", I3, ",", I11, " of", I11, " strata"))");
  static const LineLayout kCounting(R"((1X, "PELLUCIDA is counting: term", I3, ",", I11, " of", I11, " strata"))");
  show(work_ == Work::Fitting ? kFitting : kCounting, {step, strataDone, strataTotal});
}

void ProgressNotice::updateWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t percent) {
  static const LineLayout kNotice(
      R"((1X, "PELLUCIDA is fitting: iteration", I3, ", stratum", I11, " of", I11, ",", I4, "%"))");
  show(kNotice, {iteration, stratum, strataTotal_, percent});
}

void ProgressNotice::show(const LineLayout& layout, const FormatValues& values) {
  if (clock_ == nullptr || errors_ == nullptr) return;
  const double now = clock_->seconds();
  // The first drawing waits kQuietSeconds from construction, and later ones wait kRefreshSeconds
  // from the last; after finish, shownWidth_ is 0 and the refresh wait no longer applies.
  if (now - start_ < kQuietSeconds || (shownWidth_ > 0 && now - lastShown_ < kRefreshSeconds)) return;
  lastShown_ = now;
  const std::vector<RenderedLine> lines = renderLines(layout, values);
  if (lines.empty()) return;
  // The first column is the line's control character; the line is
  // rewritten in place from its start, and blanks cover what is left of a
  // longer line before it.
  const std::string_view text = std::string_view(lines.front().text).substr(1);
  errors_->write("\r");
  errors_->write(text);
  // Example: after a 60-character line, a 55-character one is followed by 5 blanks; shownWidth_
  // keeps the widest line so far.
  if (text.size() < shownWidth_) errors_->write(std::string(shownWidth_ - text.size(), ' '));
  shownWidth_ = std::max(shownWidth_, text.size());
  errors_->flush();
}

void ProgressNotice::finish() {
  if (shownWidth_ == 0 || errors_ == nullptr) return;
  // A carriage return, shownWidth_ blanks, then a carriage return, leaving the cursor at the start
  // of the blanked line.
  std::string blank(shownWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  errors_->write(blank);
  errors_->flush();
  shownWidth_ = 0;
}

void FitProgressLines::printHeader(double tolerance) {
  const ResultsLayouts& lines = resultsLayouts();
  writeLines(destination_, lines.emptyLine);
  writeLines(destination_, lines.criterion.layout);
  writeLines(destination_, lines.tolerance.layout, {tolerance});
  writeLines(destination_, lines.emptyLine);
}

void FitProgressLines::printRestart() { writeLines(destination_, resultsLayouts().firthRestart.layout); }

void FitProgressLines::iterated(const FitIteration& iteration) {
  const ResultsLayouts& lines = resultsLayouts();
  // The notice gives way while lines are written, so that a terminal that
  // shows both streams never shows it among the lines.
  if (notice_ != nullptr) notice_->finish();
  // The first iteration's criterion measures its step against zero, not
  // against an earlier step: it is not shown.
  if (iteration.number > 1) writeLines(destination_, lines.step.layout, {iteration.number, iteration.criterion});
  if (!iteration.meetsTolerance && printIterations_) {
    FormatValues values;
    for (double coefficient : iteration.coefficients) values.add(coefficient);
    writeLines(destination_, lines.coefficients.layout, values);
  }
  // Only iterations that do not yet meet the tolerance are counted as done.
  if (notice_ != nullptr && !iteration.meetsTolerance) notice_->iterationDone(iteration.number);
}

void FitProgressLines::working(std::int32_t iteration, std::int32_t strataDone, std::int32_t strataTotal) {
  static_cast<void>(strataTotal);
  if (notice_ != nullptr) notice_->update(iteration, strataDone);
}

void FitProgressLines::workingWithin(std::int32_t iteration, std::int32_t stratum, std::int32_t strataTotal,
                                     std::int32_t records, std::int32_t recordCount) {
  static_cast<void>(strataTotal);
  // A recordCount of zero or less shows nothing, so there is no division by zero.
  if (notice_ == nullptr || recordCount <= 0) return;
  // Multiplied in 64 bits before dividing; for example, 150 of 600 records gives 25%.
  notice_->updateWithin(iteration, stratum,
                        static_cast<std::int32_t>(static_cast<std::int64_t>(records) * 100 / recordCount));
}

}  // namespace pellucida
