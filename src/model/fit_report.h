// The printed report of a fitted model.
#pragma once

#include <span>

#include "datafile/variable_directory.h"
#include "estimation/fit/likelihood_ratio_tests.h"
#include "estimation/fit_types.h"
#include "model/model.h"
#include "program_limits.h"
#include "report/fixed_format.h"

namespace pellucida {

// The fit as the report reads it: the coefficients with the signs of the
// cases. Under CONTROLS the fit estimated the coefficients of the controls'
// sets, which are those of the cases with their signs reversed; the
// covariance is the same for both.
class ReportBlock {
 public:
  ReportBlock(const FitResult& fit, bool controlsFirst) : fit_(fit), controlsFirst_(controlsFirst) {}

  double coefficient(int i) const {
    const double b = fit_.coefficients.at(static_cast<std::size_t>(i - 1));
    return controlsFirst_ ? -b : b;
  }
  // Entry (i, j) with j <= i.
  double covariance(int i, int j) const { return fit_.covariance(i, j); }

 private:
  const FitResult& fit_;
  bool controlsFirst_;
};

// The last fit seen with the signs of the cases.
inline ReportBlock reportBlock(const FitResult& fit, bool controlsFirst) { return ReportBlock(fit, controlsFirst); }

// What the report shows under the extended limits alone: the method and
// the (penalised) log-likelihood at zero and at the estimate; after a fit
// with Firth's penalty also, for every term, its penalised likelihood-ratio
// test, whose P the coefficient table shows, and its profile penalised
// likelihood limits, with the signs of the cases.
struct FitDetails {
  Penalty penalty = Penalty::None;
  double logLikelihoodStart = 0.0;
  double logLikelihood = 0.0;
  std::span<const TermTest> tests;
  std::span<const ProfileInterval> limits;
};

struct FitReport {
  const ModelSpec& model;
  const VariableDirectory& directory;
  ReportBlock block;
  double confidenceLevel;
  double scoreStatistic;
  double lrStatistic;
  const FitDetails* details = nullptr;  // nothing in the default mode
};

// The method and the log-likelihoods (under the extended limits), the
// statistics, the dependent variable, the coefficient table and the table
// of confidence limits and odds ratios.
void printFitReport(const FitReport& report, OutputUnit& destination);

// Prints the leading factors of term `term` (from 1) with `leadingLayout`
// (their name and a star); returns the directory position of the variable
// that names the term's own row.
int printLeadingFactors(const ModelSpec& model, int term, const VariableDirectory& directory,
                        const LineLayout& leadingLayout, OutputUnit& destination);

// The rows of a model's terms, one term after the other.
class TermLabels {
 public:
  explicit TermLabels(const ModelSpec& model) : model_(model) {}
  // Prints the leading factors of the next term; returns the directory
  // position of the variable that names its row.
  int next(OutputUnit& destination, const VariableDirectory& directory, const LineLayout& leadingLayout);
  // Passes over the next term without printing anything.
  void skip();

 private:
  const ModelSpec& model_;
  int term_ = 0;
};

}  // namespace pellucida
