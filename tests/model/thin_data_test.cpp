// Thin data under --extended, against R: 1:1 pairs, sets of several cases
// and controls, sets of 12 records, complete and quasi-complete separation,
// separation only in a combination of two terms and in a sparse term. Each
// data set is named separated, or fitted by maximum likelihood with DROP's
// tests; each is fitted with PENALTY FIRTH, its report and DROP's table
// compared with R's numbers (fixtures/thin/make_reference.R) to the printed
// digit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/csv_conversion.h"
#include "model/printed_comparison.h"
#include "platform/byte_io.h"
#include "support/expected_output.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);
const std::filesystem::path kSource(PELLUCIDA_SOURCE_DIR);

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The upper tail of chi-square on 1 degree of freedom, computed here.
double chiSquareOneTail(double x) { return std::erfc(std::sqrt(x / 2.0)); }

struct ThinSet {
  const char* name;   // of the CSV file and of the reference's keys
  const char* terms;  // after CONSTANT
  int termCount;
  // What ESTIMATE says of the maximum likelihood fit: empty when it fits;
  // otherwise the rows naming the terms that go to infinity.
  std::vector<std::string> infinite;
};

// The limits far out on a separated term (separated_pairs' X2 upper,
// complete's X1 upper and X2 lower, combined's upper limits) are where the
// restricted fits once stalled; combined's X2 upper is where the profile
// passes from one mode of X1 to another.
const ThinSet kSets[] = {
    {"pairs", "X1 + X2", 2, {}},
    {"separated_pairs", "X1 + X2", 2, {"      X1        plus infinity"}},
    {"sets", "X1 + X2 + X3", 3, {}},
    {"sets12", "X1 + X2 + X3", 3, {}},
    {"complete", "X1 + X2", 2, {"      X1        plus infinity"}},
    {"quasi", "X1 + X2", 2, {"      X1        plus infinity"}},
    {"combined", "X1 + X2", 2, {"      X1        plus infinity", "      X2        plus infinity"}},
    {"sparse", "X1 + X2 + X3", 3, {"      X3        plus infinity"}},
};

struct Screens {
  std::string plain;  // ESTIMATE and DROP by maximum likelihood
  std::string firth;  // the same with PENALTY FIRTH
};

// The maximum likelihood fit at a tight tolerance, Firth's at the default.
Screens run(const ThinSet& set) {
  StringByteSink sys;
  ConversionReport report;
  const std::string csv = readText(kSource / "tests/estimation/reference/firth" / (std::string(set.name) + ".csv"));
  EXPECT_TRUE(convertCsvToSys(csv, ConversionOptions{}, sys, report));
  FolderSession session({{"THIN.SYS", sys.text()}},
                        {"USE THIN", "STRATUM S", std::string("MODEL CASE = CONSTANT + ") + set.terms,
                         "TOL 1E-10", "ESTIMATE", "DROP", "TOL .0001", "PENALTY FIRTH", "ESTIMATE", "DROP", "QUIT"},
                        kExtended);
  const std::vector<std::string> outputs = session.outputs();
  EXPECT_EQ(outputs.size(), 12u);
  if (outputs.size() != 12u) return {};
  return {outputs[5] + outputs[6], outputs[9] + outputs[10]};
}

// The rows of a DROP table after its heading.
std::vector<std::string> dropRows(const SetCheck& check, std::size_t count) {
  return termRows(check, check.find("lr statistic (1 df)") + 1, count, 13);
}

// The two log-likelihood lines ("Log-likelihood" or "Penalised
// log-likelihood") against R's values at zero and at the estimate.
void compareLogLikelihoods(SetCheck& check, const std::string& key, const std::vector<double>& r) {
  const std::size_t zero = check.find("og-likelihood at zero =");
  const std::size_t estimate = check.find("og-likelihood at the estimate =");
  if (zero >= check.lines().size() || estimate >= check.lines().size()) {
    check.fail(key + ": no log-likelihood lines");
    return;
  }
  check.expect(key + " at zero", field(check.lines()[zero], 42, 16), r.at(0));
  check.expect(key + " at the estimate", field(check.lines()[estimate], 42, 16), r.at(1));
}

// Each term's coefficient and P in the report of a Firth fit, and its row
// of DROP's table, against R's coefficients and penalised tests.
void compareFirthTerms(SetCheck& check, const std::vector<double>& b, const std::vector<double>& tests) {
  const std::size_t p = b.size();
  const std::vector<std::string> rows = termRows(check, check.find("Error") + 2, p, 12);
  const std::vector<std::string> drops = dropRows(check, p);
  if (rows.size() != p || drops.size() != p || tests.size() != p) {
    check.fail("not a row and a test for every term");
    return;
  }
  for (std::size_t k = 0; k < p; ++k) {
    const std::string term = "term " + std::to_string(k + 1) + " ";
    check.expect(term + "coefficient", field(rows[k], 13, 11), b[k]);
    check.expect(term + "P", field(rows[k], 52, 11), chiSquareOneTail(tests[k]));
    check.expect(term + "DROP statistic", field(drops[k], 14, 15), tests[k]);
    check.expect(term + "DROP P", field(drops[k], 29, 17), chiSquareOneTail(tests[k]));
  }
}

// The profile limits of each term against R's.
void compareLimits(SetCheck& check, const std::vector<double>& lower, const std::vector<double>& upper) {
  const std::vector<std::string> rows = termRows(check, check.find("confidence limits") + 5, lower.size(), 12);
  if (rows.size() != lower.size() || upper.size() != lower.size()) {
    check.fail("not a row of limits for every term");
    return;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::string term = "term " + std::to_string(k + 1) + " ";
    check.expect(term + "lower limit", field(rows[k], 12, 10), lower[k]);
    check.expect(term + "upper limit", field(rows[k], 32, 10), upper[k]);
  }
}

TEST(ThinData, EachSetIsNamedOrFittedAsRFitsIt) {
  const Reference reference(kSource / "tests/model/fixtures/thin/reference.txt");
  for (const ThinSet& set : kSets) {
    SCOPED_TRACE(set.name);
    const std::string key = set.name;
    const auto p = static_cast<std::size_t>(set.termCount);
    // Firth's fit takes Newton's steps on the penalised likelihood: at the
    // default tolerance it is at the maximum to the printed digit (once it
    // stopped a digit short, 5.0787 for combined's X1, whose maximum is
    // 5.078952).
    const Screens screens = run(set);

    // Maximum likelihood: the separation named, or R's fit and anova.
    SetCheck plain(0, screens.plain);
    if (!set.infinite.empty()) {
      const std::size_t message = plain.find("The maximum likelihood estimates do not exist: the data are separated.");
      // Then the model: its dependent variable and a line for each term.
      const std::size_t named = message + 5 + static_cast<std::size_t>(set.termCount);
      ASSERT_LT(named + 1 + set.infinite.size(), plain.lines().size()) << screens.plain;
      EXPECT_NE(plain.lines()[message + 2].find("Dependent Variable =     CASE"), std::string::npos);
      EXPECT_EQ(plain.lines()[message + 4], "The terms of the model:");
      EXPECT_EQ(plain.lines()[named], "In every maximising sequence these coefficients go to infinity:");
      for (std::size_t k = 0; k < set.infinite.size(); ++k) {
        EXPECT_EQ(plain.lines()[named + 1 + k], set.infinite[k]);
      }
      EXPECT_EQ(plain.lines()[named + 1 + set.infinite.size()], "PENALTY FIRTH gives finite estimates.");
      EXPECT_TRUE(plain.has("A base model must be fitted first."));
    } else {
      EXPECT_TRUE(plain.has("Method: maximum likelihood")) << screens.plain;
      compareLogLikelihoods(plain, "log-likelihood", reference.values(key + ".ml_loglik"));
      const std::vector<double>& drop = reference.values(key + ".ml_drop");
      const std::vector<std::string> rows = dropRows(plain, p);
      ASSERT_EQ(rows.size(), p);
      for (std::size_t k = 0; k < p; ++k) {
        plain.expect("DROP statistic", field(rows[k], 14, 15), drop[k]);
        plain.expect("DROP P", field(rows[k], 29, 17), chiSquareOneTail(drop[k]));
      }
    }
    for (const std::string& difference : plain.differences()) ADD_FAILURE() << difference;

    // Firth: the penalised fit, its tests and profile limits, and DROP.
    SetCheck firth(0, screens.firth);
    ASSERT_TRUE(firth.has("Method: Firth's penalised likelihood")) << screens.firth;
    compareLogLikelihoods(firth, "penalised log-likelihood", reference.values(key + ".firth_loglik"));
    const std::vector<double>& b = reference.values(key + ".firth_coefficients");
    const std::vector<double>& tests = reference.values(key + ".firth_drop");
    const std::vector<double>& lower = reference.values(key + ".firth_lower");
    const std::vector<double>& upper = reference.values(key + ".firth_upper");
    const std::vector<double> penalised = reference.values(key + ".firth_loglik");
    firth.expect("LR statistic", field(firth.lines()[firth.find("Likelihood ratio statistic =")], 31, 12),
                 2.0 * (penalised.at(1) - penalised.at(0)));
    compareFirthTerms(firth, b, tests);
    compareLimits(firth, lower, upper);
    for (const std::string& difference : firth.differences()) ADD_FAILURE() << difference;
  }
}

TEST(ThinData, FirthsDropOnASeparatedCaseSetIsRs) {
  // A data set met in testing (fixtures/cases/separated), whose maximum
  // likelihood estimates do not exist, fitted with PENALTY FIRTH at the
  // default tolerance: its coefficients, log-likelihood lines, DROP's rows
  // and the profile limits against R's (make_firth_reference.R there).
  // Each DROP row but one once said that the refit failed, the restricted
  // fits stalling.
  const std::filesystem::path folder = kSource / "tests/model/fixtures/cases/separated";
  StringByteSink sys;
  ConversionReport report;
  ConversionOptions options;
  options.fourByte = true;
  ASSERT_TRUE(convertCsvToSys(readText(folder / "data.csv"), options, sys, report));
  FolderSession session({{"D60.SYS", sys.text()}},
                        {"USE D60", "MODEL CC = CONSTANT + X2 + GALL + HYP + OB*HYP + OB + GALL*X2 + NSEP",
                         "STRATUM GRP", "PENALTY FIRTH", "ESTIMATE", "DROP", "QUIT"},
                        kExtended);
  const std::string screen = session.harness.screenAfterStartUp();
  SetCheck check(0, screen);
  ASSERT_TRUE(check.has("Method: Firth's penalised likelihood")) << screen;
  const Reference reference(folder / "firth.txt");
  const std::vector<double>& b = reference.values("coefficients");
  const std::vector<double>& drop = reference.values("drop");
  compareLogLikelihoods(check, "penalised log-likelihood", reference.values("loglik"));
  EXPECT_FALSE(check.has("The refit failed.")) << screen;
  compareFirthTerms(check, b, drop);
  compareLimits(check, reference.values("lower"), reference.values("upper"));
  for (const std::string& difference : check.differences()) ADD_FAILURE() << difference;
}

// Sets whose penalised likelihood, with one coefficient held, has two modes
// in the others along the way to a limit: each limit was once closed on
// the lower mode (a bracket point printed as the limit, or a crossing of
// the lower mode's profile), or not found where a restricted fit failed
// from the points it was started from. R's limits (the profile maximised
// from many starts), to the printed digit.
TEST(ThinData, ProfileLimitsFollowTheHigherMode) {
  struct Case {
    const char* what;
    const char* csv;
    const char* terms;  // after CONSTANT
    std::vector<double> lower;
    std::vector<double> upper;
  };
  const Case cases[] = {
      {"B's upper limit beyond a bracket point (9.3870 once)",
       "S,Y,B,X\n1,1,-0.05,0.27\n1,0,-0.77,-1.71\n2,1,1.07,0.52\n2,0,0.4,0.1\n3,1,0.29,0.5\n3,0,-0.01,-0.81\n"
       "4,1,0.73,1.27\n4,0,0.72,1.14\n5,1,0.08,0.82\n5,0,0.46,-0.15\n6,1,2.37,-0.29\n6,0,-0.75,1.68\n"
       "7,1,0.78,-0.04\n7,0,-1.89,0.76\n",
       "X + B", {-0.2850, 0.0489}, {18.0282, 11.7447}},
      {"X's upper limit on the higher mode (6.0940 once)",
       "S,Y,B,X\n1,1,-0.2,3.12\n1,0,-0.4,0.84\n2,1,1.42,0.55\n2,0,0.29,0.06\n3,1,-0.44,1.39\n3,0,1.14,-0.1\n"
       "4,1,1.03,1.3\n4,0,1.17,0.77\n5,1,0.99,-0.08\n5,0,-1.12,-1.22\n6,1,0.88,2.24\n6,0,0.5,-0.11\n",
       "X + B", {-0.0131, -2.3992}, {6.3088, 5.3737}},
      {"B's upper limit where a restricted fit failed (asterisks once)",
       "S,Y,A,B\n1,1,1,1\n1,0,0,1\n2,1,1,0\n2,0,0,0\n3,1,1,0\n3,0,0,0\n4,1,1,1\n4,0,0,1\n5,1,1,1\n5,0,0,0\n"
       "6,1,1,0\n6,0,0,1\n7,1,1,1\n7,0,0,0\n",
       "A + B + A*B", {-0.7695, -5.0489, -6.2634}, {6.7667, 5.4095, 6.2634}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderSession session({{"PAIRS.SYS", sysFileFromCsv(c.csv)}},
                          {"USE PAIRS", "STRATUM S", std::string("MODEL Y = CONSTANT + ") + c.terms, "PENALTY FIRTH",
                           "ESTIMATE", "QUIT"},
                          kExtended);
    const std::string screen = session.harness.screenAfterStartUp();
    SetCheck check(0, screen);
    ASSERT_TRUE(check.has("Method: Firth's penalised likelihood")) << screen;
    compareLimits(check, c.lower, c.upper);
    for (const std::string& difference : check.differences()) ADD_FAILURE() << difference << "\n" << screen;
  }
}

// A set whose penalised likelihood has two local maxima: the fit from zero
// stopped at the lower one (X 3.0433, B 1.0031, l* -2.834397), and the
// report printed its numbers, limits and tests. The restricted fit at X's
// upper limit lies on the slope of the higher one, and the fit from there
// ends at the global maximum (l* -2.833143). The numbers are those of an
// independent enumeration of the penalised likelihood, to the printed
// digit.
TEST(ThinData, FirthsFitClimbsToTheGlobalMaximum) {
  const char* csv =
      "S,Y,B,X\n1,1,-1.57,1.79\n1,0,0.04,0.6\n1,0,-0.97,0.97\n1,0,-0.52,0.12\n2,1,-0.55,0.24\n2,0,-0.91,0.24\n"
      "2,0,-0.66,-0.25\n2,0,-1.39,-0.34\n3,1,0.66,0.42\n3,0,0.44,-0.22\n3,0,-0.13,-0.64\n3,0,-1.24,0.03\n"
      "4,1,2.19,2.26\n4,0,0.67,1.25\n4,0,1.24,0.24\n4,0,-1.22,-0.72\n4,0,-0.5,-1.47\n5,1,0.11,2.56\n"
      "5,0,0.19,0.84\n5,0,0.25,-0.07\n6,1,0.42,1.64\n6,0,0.61,0.97\n6,0,0.02,-1.81\n7,1,-0.34,0.2\n"
      "7,0,0.01,-0.19\n7,0,-0.84,0.25\n8,1,1.66,1.96\n8,0,2.31,0.09\n8,0,0.44,-0.29\n8,0,0.55,-1.82\n";
  FolderSession session({{"SETS.SYS", sysFileFromCsv(csv)}},
                        {"USE SETS", "STRATUM S", "MODEL Y = CONSTANT + X + B", "PENALTY FIRTH", "ESTIMATE", "DROP",
                         "QUIT"},
                        kExtended);
  const std::string screen = session.harness.screenAfterStartUp();
  // The steps of the fit from zero, then those of the refit, counted anew.
  EXPECT_NE(screen.find("               Step  9   Convergence criterion =   .000011\r\n"
                        "The penalised likelihood is higher elsewhere: the fit goes on from there.\r\n"
                        "               Step  2   Convergence criterion =  1.012886\r\n"),
            std::string::npos)
      << screen;
  const char* const lines[] = {
      "Penalised log-likelihood at the estimate =         -2.8331\r\n",
      "  Likelihood ratio statistic =      12.1903       2 df  (P = .0023)\r\n",
      "       X          5.3354       3.6901         1.4459      .0010\r\n",
      "       B          3.1655       2.8895         1.0955      .5285\r\n",
      "       X         .7110    5.3354   30.5238      2.0361  207.5651**********\r\n",
      "       B       -1.3834    3.1655   22.0426       .2507   23.7005**********\r\n",
      "        X             10.7457            .0010\r\n",
      "        B               .3973            .5285\r\n",
  };
  for (const char* line : lines) EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
}

// Fourteen pairs, exposure A seen in six cases and no control: separated.
// Under FIRTH the standard error is that of the plain information at the
// estimate itself, at the default TOL: brglm2 on the within-pair
// differences gives 2.564949357, its standard error 1.585187848 (Coef/SE
// 1.618073); the penalised test 6.101600 (P .013506) and the profile limits
// .430277 and 7.435665 come from an independent maximisation. Taken where
// the last iteration started, the standard error printed 1.5851.
TEST(ThinData, FirthsStandardErrorsAreThoseOfTheEstimate) {
  const char* csv =
      "S,Y,A\n1,1,1\n1,0,0\n2,1,1\n2,0,0\n3,1,1\n3,0,0\n4,1,1\n4,0,0\n5,1,1\n5,0,0\n6,1,1\n6,0,0\n"
      "7,1,0\n7,0,0\n8,1,0\n8,0,0\n9,1,0\n9,0,0\n10,1,0\n10,0,0\n11,1,0\n11,0,0\n12,1,0\n12,0,0\n"
      "13,1,1\n13,0,1\n14,1,0\n14,0,0\n";
  FolderSession session({{"PAIRS.SYS", sysFileFromCsv(csv)}},
                        {"USE PAIRS", "STRATUM S", "MODEL Y = CONSTANT + A", "PENALTY FIRTH", "ESTIMATE", "QUIT"},
                        kExtended);
  const std::string screen = session.harness.screenAfterStartUp();
  for (const char* line : {"       A          2.5649       1.5852         1.6181      .0135\r\n",
                           "       A         .4303    2.5649    7.4357      1.5377   13.0000 1695.3839\r\n"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
}

}  // namespace
}  // namespace pellucida::testing
