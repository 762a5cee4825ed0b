// ESTIMATE and LR on real matched data, against reference values of the
// exact conditional likelihood made once with R (fixtures/make_reference.R),
// both printed (as literal text) and unrounded: in-process through a whole
// session, and through the built program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/expected_output.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

const Reference& reference() {
  static const Reference values(fixture("reference.txt"));
  return values;
}

// The model of each fixture: CASE = CONSTANT + SPONT + INDUCED + AGE*SPONT
// on the infertility data, CASE = CONSTANT + X + G + X*G on the sets of
// several cases.
const char* const kInfertModel = "MODEL CASE = CONSTANT + SPONT + INDUCED + AGE*SPONT";
const char* const kMultiModel = "MODEL CASE = CONSTANT + X + G + X*G";

// What ESTIMATE prints after it was typed: the assembly, the progress of
// the fit at TOL 1E-10 and the report, then the line end before the prompt.
// The progress lines are the program's own and are checked for their shape.
void expectEstimateOutput(const std::string& output, const Lines& assembly, const Lines& report) {
  const std::string head = afterTypedCommand(assembly);
  const std::string tail = onScreen(report) + "\r\n";
  ASSERT_GE(output.size(), head.size() + tail.size()) << output;
  EXPECT_EQ(output.substr(0, head.size()), head);
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
  const std::string progress = output.substr(head.size(), output.size() - head.size() - tail.size());
  const std::string header = onScreen({"", "Convergence criterion = MAX ABS((Bi[K]-Bi[K-1])/Bi[K])",
                                       "Iterations continue until convergence criterion <= .000000", ""});
  ASSERT_EQ(progress.substr(0, header.size()), header) << progress;
  std::string steps;
  std::string lastCriterion;
  for (int k = 2; steps.size() < progress.size() - header.size(); ++k) {
    std::string line = "\r\n               Step";
    line += k < 10 ? "  " : " ";
    line += std::to_string(k);
    line += "   Convergence criterion =";
    const std::size_t at = header.size() + steps.size();
    ASSERT_EQ(progress.substr(at, line.size()), line) << progress;
    lastCriterion = progress.substr(at + line.size(), 10);
    steps += line + lastCriterion;
  }
  EXPECT_EQ(lastCriterion, "   .000000");
}

struct SessionRun {
  std::vector<std::string> outputs;  // what each typed command printed
  FitResult lastFit;
  bool baseModelFitted = false;
};

SessionRun runWithFixture(const std::string& file, const std::vector<std::optional<std::string>>& typed) {
  SessionHarness harness(typed);
  harness.directory().write(file, readFixture(file));
  harness.run();
  return {outputsOfCommands(harness.screenAfterStartUp()), harness.session().lastFit,
          harness.session().baseModelFitted};
}

// Command k of a run (1 for the first typed command).
const std::string& outputOf(const SessionRun& run, std::size_t k) {
  static const std::string kNothing;
  EXPECT_LT(k, run.outputs.size());
  return k < run.outputs.size() ? run.outputs[k] : kNothing;
}

TEST(EndToEnd, FixturesAreTheConversionsOfTheirCsvFiles) {
  EXPECT_EQ(sysFileFromCsv(readFixture("infert.csv")), readFixture("INFERT.SYS"));
  EXPECT_EQ(sysFileFromCsv(readFixture("infert_controls_first.csv")), readFixture("INFERTCF.SYS"));
  EXPECT_EQ(sysFileFromCsv(readFixture("multicase.csv")), readFixture("MULTI.SYS"));
}

// Commands 6 and 7 of each run below are ESTIMATE and LR.
std::vector<std::optional<std::string>> estimateAndLr(const char* file, const char* model,
                                                      const char* order = "CASES") {
  return {std::string("USE ") + file, "STRATUM STRATUM", "TOL 1E-10", model, order, "ESTIMATE", "LR", "QUIT"};
}

TEST(EndToEnd, InfertilityDataWithAProductTermAndMissingValues) {
  const SessionRun run = runWithFixture("INFERT.SYS", estimateAndLr("INFERT", kInfertModel));
  expectEstimateOutput(outputOf(run, 6), kInfertAssembly, kInfertReport);
  EXPECT_EQ(outputOf(run, 7), afterTypedCommand(kInfertLrTable) + "\r\n");
  EXPECT_TRUE(run.baseModelFitted);
}

TEST(EndToEnd, SeveralCasesPerStratum) {
  const SessionRun run = runWithFixture("MULTI.SYS", estimateAndLr("MULTI", kMultiModel));
  expectEstimateOutput(outputOf(run, 6), kMultiAssembly, kMultiReport);
  EXPECT_EQ(outputOf(run, 7), afterTypedCommand(kMultiLrTable) + "\r\n");
}

// The unrounded fit: coefficients, standard errors and both statistics.
void expectFitCloseToReference(const FitResult& fit, const std::string& set, double sign) {
  const Reference& r = reference();
  constexpr double kRelative = 1e-6;
  const std::vector<double>& b = r.values(set + ".coefficients");
  const std::vector<double>& se = r.values(set + ".standard_errors");
  ASSERT_EQ(fit.status, FitStatus::Converged);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const int j = static_cast<int>(i) + 1;
    EXPECT_NEAR(sign * fit.coefficients.at(i), b[i], kRelative * std::fabs(b[i])) << set << " coefficient " << j;
    EXPECT_NEAR(std::sqrt(fit.covariance(j, j)), se[i], kRelative * se[i]) << set << " standard error " << j;
  }
  const double score = r.value(set + ".score_statistic");
  const double lr = r.value(set + ".lr_statistic");
  EXPECT_NEAR(fit.scoreStatistic, score, kRelative * score) << set;
  EXPECT_NEAR(fit.lrStatistic, lr, kRelative * lr) << set;
}

TEST(EndToEnd, UnroundedFitAgreesWithTheReference) {
  struct Case {
    const char* file;
    const char* set;
    const char* model;
    const char* order;
    double sign;  // of the fit's coefficients against the cases' ones
  };
  const Case cases[] = {
      {"INFERT", "infert", kInfertModel, "CASES", 1.0},
      {"INFERTCF", "infert", kInfertModel, "CONTROLS", -1.0},
      {"MULTI", "multicase", kMultiModel, "CASES", 1.0},
  };
  for (const Case& c : cases) {
    const SessionRun run = runWithFixture(std::string(c.file) + ".SYS",
                                          {std::string("USE ") + c.file, "STRATUM STRATUM", "TOL 1E-10", c.model,
                                           c.order, "ESTIMATE", "QUIT"});
    expectFitCloseToReference(run.lastFit, c.set, c.sign);
  }
}

// The same records with each set's controls first, under CONTROLS: the
// whole output is that of the cases-first file under CASES. The first set
// shows only its case, so the codes come from the second set.
TEST(EndToEnd, ControlsFirstUnderControlsPrintsWhatCasesFirstUnderCasesPrints) {
  const SessionRun run = runWithFixture("INFERTCF.SYS", estimateAndLr("INFERTCF", kInfertModel, "CONTROLS"));
  expectEstimateOutput(outputOf(run, 6), kInfertAssembly, kInfertReport);
  EXPECT_EQ(outputOf(run, 7), afterTypedCommand(kInfertLrTable) + "\r\n");
}

// The cases-first file under CONTROLS: the records coded 1 lead each set,
// so they are the controls. Counts and codes change places and every
// coefficient changes sign; standard errors and all statistics stay.
TEST(EndToEnd, CasesFirstUnderControlsExchangesTheGroups) {
  const SessionRun run = runWithFixture("INFERT.SYS", estimateAndLr("INFERT", kInfertModel, "CONTROLS"));
  expectEstimateOutput(outputOf(run, 6), kInfertAssemblyExchanged, kInfertReportExchanged);
  EXPECT_EQ(outputOf(run, 7), afterTypedCommand(kInfertLrTable) + "\r\n");
}

// EDUC is one of the matching variables of the infertility data: it has one
// value in every set, so it adds nothing to the likelihood. R drops it; the
// fit carries it at 0 with a zero variance, the other coefficients are
// those of the model without it, and its LR statistic is 0.
TEST(EndToEnd, MatchingVariableIsCarriedAtZero) {
  SessionHarness harness({"USE INFERT", "STRATUM STRATUM", "TOL 1E-10", std::string(kInfertModel) + " + EDUC",
                          "ESTIMATE", "QUIT"});
  harness.directory().write("INFERT.SYS", readFixture("INFERT.SYS"));
  harness.run();
  const FitResult& fit = harness.session().lastFit;
  const std::vector<double>& b = reference().values("infert.coefficients");
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(fit.coefficients.at(i), b[i], 1e-6 * std::fabs(b[i]));
  EXPECT_EQ(fit.coefficients.at(3), 0.0);
  EXPECT_EQ(fit.covariance(4, 4), 0.0);
  const std::string screen = harness.screenAfterStartUp();
  EXPECT_NE(screen.find("\r\n    EDUC           .0000          .              .          .\r\n"), std::string::npos);
  EXPECT_NE(screen.find("\r\n    EDUC           .         .         .           .         .         .\r\n"),
            std::string::npos);
  EXPECT_NE(screen.find("       4 df  (P ="), std::string::npos);
}

// The built program: the infertility data on the screen, then the sets of
// several cases into a results file, where every line stands one column
// further right.
TEST(EndToEnd, TheBuiltProgramPrintsTheSameOnTheScreenAndInAFile) {
  TemporaryDirectory folder;
  folder.write("INFERT.SYS", readFixture("INFERT.SYS"));
  folder.write("MULTI.SYS", readFixture("MULTI.SYS"));
  const ProgramRun run = runProgram(folder,
                                    "USE INFERT\nSTRATUM STRATUM\nTOL 1E-10\n" + std::string(kInfertModel) +
                                        "\nESTIMATE\nLR\n"
                                        "USE MULTI\nSTRATUM STRATUM\n" + kMultiModel +
                                        "\nOUTPUT MULTI\nESTIMATE\nLR\nOUTPUT *\nQUIT\n");
  EXPECT_EQ(run.status, 0);
  const std::size_t listing = run.screen.find("\r\n>Variables in MYSTAT/SYSTAT file are:");
  ASSERT_NE(listing, std::string::npos) << run.screen;
  const std::vector<std::string> outputs = outputsOfCommands(run.screen.substr(listing));
  ASSERT_EQ(outputs.size(), 15u) << run.screen;
  expectEstimateOutput(outputs[5], kInfertAssembly, kInfertReport);
  EXPECT_EQ(outputs[6], afterTypedCommand(kInfertLrTable) + "\r\n");
  for (std::size_t k = 9; k < outputs.size() - 1; ++k) EXPECT_EQ(outputs[k], "") << "command " << k;

  const std::string results = folder.read("MULTI.DAT");
  const std::string head = inResultsFile(kMultiAssembly);
  const std::string tail = inResultsFile(kMultiReport + kMultiLrTable);
  ASSERT_GE(results.size(), head.size() + tail.size()) << results;
  EXPECT_EQ(results.substr(0, head.size()), head);
  EXPECT_EQ(results.substr(results.size() - tail.size()), tail);
  EXPECT_NE(results.find("\r\n Convergence criterion = MAX ABS((Bi[K]-Bi[K-1])/Bi[K])\r\n"), std::string::npos);
}

}  // namespace
}  // namespace pellucida::testing
