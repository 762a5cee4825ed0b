// Firth's penalised fit, the single-term tests and the profile limits of an
// assembled analysis set: the same numbers with the signs of the cases
// whichever group leads in the data.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/analysis_fit.h"
#include "support/expected_output.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

// What the analysis functions give after ESTIMATE of CASE = CONSTANT +
// SPONT + INDUCED on the infertility fixture (with its missing values), the
// given group leading.
struct PenalisedRun {
  std::vector<double> coefficients;  // with the signs of the cases
  std::vector<TermTest> firthTests;
  std::vector<TermTest> plainTests;
  std::vector<ProfileInterval> limits;
  double atZero = 0.0;
  double start = 0.0;
  double lrStatistic = 0.0;
  double firthScore = 0.0;
  double plainScore = 0.0;
};

PenalisedRun runInfert(bool controlsFirst) {
  const std::string file = controlsFirst ? "INFERTCF.SYS" : "INFERT.SYS";
  std::vector<std::optional<std::string>> typed = {"USE " + file.substr(0, file.size() - 4),
                                                   "MODEL CASE = CONSTANT + SPONT + INDUCED", "STRATUM STRATUM"};
  if (controlsFirst) typed.emplace_back("CONTROLS");
  typed.emplace_back("ESTIMATE");
  typed.emplace_back("QUIT");
  FolderSession run({{file, readFixture(file)}}, typed, kExtended);
  Session& session = run.session();
  EXPECT_TRUE(session.baseModelFitted);
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};
  FitResult firth(2);
  fitAnalysis(data, 1e-10, firth, nullptr, Penalty::Firth);
  EXPECT_EQ(firth.status, FitStatus::Converged);
  PenalisedRun result;
  for (double b : firth.coefficients) result.coefficients.push_back(controlsFirst ? -b : b);
  result.firthTests = singleTermTests(data, 1e-10, Penalty::Firth, firth);
  result.plainTests = singleTermTests(data, 1e-10, Penalty::None, session.lastFit);
  result.limits = profileLikelihoodLimits(data, 1e-10, Penalty::Firth, firth, 95.0);
  result.atZero = analysisLogLikelihood(data, std::vector<double>(2, 0.0), Penalty::Firth);
  result.start = firth.logLikelihoodStart;
  result.lrStatistic = firth.lrStatistic;
  result.firthScore = firth.scoreStatistic;
  result.plainScore = session.lastFit.scoreStatistic;
  return result;
}

TEST(PenalisedAnalysis, TheCasesSignsWhicheverGroupLeads) {
  const PenalisedRun cases = runInfert(false);
  const PenalisedRun controls = runInfert(true);
  // Firth pulls the estimates towards 0 (ML: 1.9859 and 1.4090).
  EXPECT_GT(cases.coefficients[0], 1.8);
  EXPECT_LT(cases.coefficients[0], 1.9859);
  EXPECT_GT(cases.coefficients[1], 1.2);
  EXPECT_LT(cases.coefficients[1], 1.4090);
  // The penalised log-likelihood at zero is the fit's start, and the LR
  // line's statistic twice the penalised rise from it.
  EXPECT_EQ(cases.atZero, cases.start);
  EXPECT_GT(cases.lrStatistic, 0.0);
  // The score line is the plain one, to the bit.
  EXPECT_EQ(cases.firthScore, cases.plainScore);
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j + 1);
    EXPECT_NEAR(controls.coefficients[j], cases.coefficients[j], 1e-9);
    EXPECT_NEAR(controls.firthTests[j].statistic, cases.firthTests[j].statistic, 1e-7);
    EXPECT_NEAR(controls.plainTests[j].statistic, cases.plainTests[j].statistic, 1e-7);
    ASSERT_EQ(cases.limits[j].lower.status, LimitStatus::Found);
    ASSERT_EQ(controls.limits[j].upper.status, LimitStatus::Found);
    EXPECT_LT(cases.limits[j].lower.value, cases.coefficients[j]);
    EXPECT_GT(cases.limits[j].upper.value, cases.coefficients[j]);
    EXPECT_NEAR(controls.limits[j].lower.value, cases.limits[j].lower.value, 1e-7);
    EXPECT_NEAR(controls.limits[j].upper.value, cases.limits[j].upper.value, 1e-7);
  }
  // R's maximum of the penalised likelihood, its penalised tests and
  // profile limits (fixtures/make_penalised_reference.R); the restricted
  // fits close in on the limits by Newton's steps on the penalised
  // likelihood.
  const double b[] = {1.89691447263166, 1.36436366435977};
  const double tests[] = {50.0178866488378, 19.0177060637874};
  const double lower[] = {1.280263365105833, 0.717460789805239};
  const double upper[] = {2.63631625353751, 2.10943113219407};
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j + 1);
    EXPECT_NEAR(cases.coefficients[j], b[j], 1e-6);
    EXPECT_NEAR(cases.firthTests[j].statistic, tests[j], 1e-6);
    EXPECT_NEAR(cases.limits[j].lower.value, lower[j], 1e-6);
    EXPECT_NEAR(cases.limits[j].upper.value, upper[j], 1e-6);
  }
  // Without a penalty the tests are the refits without each term: R's
  // anova of clogit(method = "exact") fits of the fixture's complete
  // records without SPONT and without INDUCED against the full model.
  EXPECT_NEAR(cases.plainTests[0].statistic, 51.218850936938964, 1e-6);
  EXPECT_NEAR(cases.plainTests[1].statistic, 19.530100342442239, 1e-6);
}

TEST(PenalisedAnalysis, TermsAliasedWithAnotherStayAtZeroInItsTestsAndLimits) {
  // X2 = SPONT and X3 = 2 SPONT: the fit leaves them at 0, and so must the
  // restricted fits of SPONT's test and limits, or X2 takes SPONT's place
  // and the profile of SPONT is flat. Every number is R's for the model
  // without X2 and X3 (fixtures/aliased/make_reference.R); the aliased
  // terms' rows show dots, as under maximum likelihood.
  std::ifstream in(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> records;
  while (std::getline(in, line)) {
    std::vector<double> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(std::stod(cell));
    records.push_back({fields.at(0), fields.at(1), fields.at(5), fields.at(6), fields.at(5), 2.0 * fields.at(5)});
  }
  const std::vector<std::optional<std::string>> typed = {
      "USE STUDY", "MODEL CASE = CONSTANT + SPONT + X2 + INDUCED + X3", "STRATUM STRATUM", "PENALTY FIRTH",
      "ESTIMATE", "DROP", "QUIT"};
  FolderSession run({{"STUDY.SYS", sysFile({"STRATUM", "CASE", "SPONT", "INDUCED", "X2", "X3"}, records)}}, typed,
                    kExtended);
  const std::string screen = run.harness.screen();
  for (const char* row : {
           "   SPONT          1.9206        .3434         5.5934      .0000",
           "      X2           .0000          .              .          .",
           " INDUCED          1.3631        .3536         3.8543      .0000",
           "      X3           .0000          .              .          .",
           "   SPONT        1.3046    1.9206    2.6596      3.6861    6.8252   14.2900",
           "      X2           .         .         .           .         .         .",
           " INDUCED         .7147    1.3631    2.1092      2.0437    3.9081    8.2418",
           "      X3           .         .         .           .         .         .",
           "    SPONT             51.8125            .0000",
           "       X2               .0000           1.0000",
           "  INDUCED             18.8805            .0000",
           "       X3               .0000           1.0000",
       }) {
    EXPECT_NE(screen.find(row), std::string::npos) << row << "\n" << screen;
  }
}

}  // namespace
}  // namespace pellucida::testing
