// The printed report of a fitted model.
#pragma once

#include <array>

#include "datafile/variable_directory.h"
#include "model/model.h"
#include "program_limits.h"
#include "report/fixed_format.h"

namespace pellucida {

// The copy of a fit that the report reads: B and COV, one more than the
// largest model under any limits, the coefficients with the signs of the
// cases.
struct ReportBlock {
  static constexpr int kSize = kMaxExtendedTerms + 1;
  std::array<double, kSize> b{};
  std::array<std::array<double, kSize>, kSize> cov{};

  double& B(int i) { return b.at(static_cast<std::size_t>(i - 1)); }
  double B(int i) const { return b.at(static_cast<std::size_t>(i - 1)); }
  double& COV(int i, int j) { return cov.at(static_cast<std::size_t>(i - 1)).at(static_cast<std::size_t>(j - 1)); }
  double COV(int i, int j) const { return cov.at(static_cast<std::size_t>(i - 1)).at(static_cast<std::size_t>(j - 1)); }
};

struct FitReport {
  const ModelSpec& model;
  const VariableDirectory& directory;
  const ReportBlock& block;
  double confidenceLevel;
  double scoreStatistic;
  double lrStatistic;
};

// Statistics, the dependent variable, the coefficient table and the table
// of confidence limits and odds ratios.
void printFitReport(const FitReport& report, OutputUnit& destination);

// The rows of a model's terms: the leading factors of each product term are
// printed with `leadingLayout` (their name and a star); the returned
// position is the name that labels coefficient `term`'s own row.
class TermLabels {
 public:
  explicit TermLabels(const ModelSpec& model) : model_(model) {}
  // Prints the leading factors of the next term; returns the directory
  // position of the variable that names its row.
  int next(OutputUnit& destination, const VariableDirectory& directory, const LineLayout& leadingLayout);

 private:
  const ModelSpec& model_;
  int entry_ = 0;
};

}  // namespace pellucida
