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
#include "model/estimate_analysis.h"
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

// A set whose penalised likelihood has two local maxima (the session's test
// of the same set is ThinData.FirthsFitClimbsToTheGlobalMaximum): one fit
// from zero stops at the lower one, X 3.0433 and B 1.0031; the estimate,
// called here as any caller other than ESTIMATE would call it, climbs to the
// global one, X 5.3354 and B 3.1655 (l* -2.833143), keeps the refit's
// steps, and takes its tests and limits there.
TEST(PenalisedAnalysis, TheEstimateClimbsToTheGlobalMaximumForAnyCaller) {
  const char* csv =
      "S,Y,B,X\n1,1,-1.57,1.79\n1,0,0.04,0.6\n1,0,-0.97,0.97\n1,0,-0.52,0.12\n2,1,-0.55,0.24\n2,0,-0.91,0.24\n"
      "2,0,-0.66,-0.25\n2,0,-1.39,-0.34\n3,1,0.66,0.42\n3,0,0.44,-0.22\n3,0,-0.13,-0.64\n3,0,-1.24,0.03\n"
      "4,1,2.19,2.26\n4,0,0.67,1.25\n4,0,1.24,0.24\n4,0,-1.22,-0.72\n4,0,-0.5,-1.47\n5,1,0.11,2.56\n"
      "5,0,0.19,0.84\n5,0,0.25,-0.07\n6,1,0.42,1.64\n6,0,0.61,0.97\n6,0,0.02,-1.81\n7,1,-0.34,0.2\n"
      "7,0,0.01,-0.19\n7,0,-0.84,0.25\n8,1,1.66,1.96\n8,0,2.31,0.09\n8,0,0.44,-0.29\n8,0,0.55,-1.82\n";
  FolderSession run({{"SETS.SYS", sysFileFromCsv(csv)}},
                    {"USE SETS", "STRATUM S", "MODEL Y = CONSTANT + X + B", "ESTIMATE", "QUIT"}, kExtended);
  Session& session = run.session();
  // ESTIMATE assembled the analysis set, whatever its fit by maximum
  // likelihood.
  ASSERT_EQ(session.analysis.stratumCount, 8);
  ASSERT_EQ(session.analysis.completeRecords, 30);
  const AnalysisData data{session.analysis, session.valueStore, session.termOrder, session.limits};

  FitResult fromZero(2);
  fitAnalysis(data, 1e-4, fromZero, nullptr, Penalty::Firth);
  ASSERT_EQ(fromZero.status, FitStatus::Converged);
  EXPECT_NEAR(fromZero.coefficients[0], 3.0433, 5e-5);
  EXPECT_NEAR(fromZero.coefficients[1], 1.0031, 5e-5);

  const EstimateReport report = estimateAnalysis(data, {1e-4, 95.0, Penalty::Firth});
  ASSERT_EQ(report.end, EstimateEnd::Reported);
  EXPECT_NEAR(report.fit.coefficients[0], 5.3354, 5e-5);
  EXPECT_NEAR(report.fit.coefficients[1], 3.1655, 5e-5);
  EXPECT_NEAR(report.logLikelihood, -2.833143, 5e-7);
  EXPECT_EQ(report.logLikelihood, report.fit.logLikelihood);
  // The LR line stays that of the fit from zero: twice the rise from there.
  EXPECT_EQ(report.logLikelihoodStart, fromZero.logLikelihoodStart);
  EXPECT_EQ(report.fit.lrStatistic, 2.0 * (report.fit.logLikelihood - fromZero.logLikelihoodStart));
  EXPECT_EQ(report.fit.scoreStatistic, fromZero.scoreStatistic);
  // The refit that climbed, its steps from the restricted maximum to the
  // global one, the last meeting the tolerance.
  ASSERT_FALSE(report.refits.empty());
  ASSERT_FALSE(report.refits.front().steps.empty());
  EXPECT_TRUE(report.refits.back().steps.back().meetsTolerance);
  EXPECT_EQ(report.refits.back().steps.back().coefficients, report.fit.coefficients);
  // Its tests and limits are those of the global maximum (the session's
  // report of the same set prints them).
  ASSERT_EQ(report.tests.size(), 2u);
  EXPECT_NEAR(report.tests[0].statistic, 10.7457, 5e-5);
  EXPECT_NEAR(report.tests[1].statistic, .3973, 5e-5);
  ASSERT_EQ(report.limits.size(), 2u);
  EXPECT_NEAR(report.limits[0].lower.value, .7110, 5e-5);
  EXPECT_NEAR(report.limits[0].upper.value, 30.5238, 5e-5);
}

}  // namespace
}  // namespace pellucida::testing
