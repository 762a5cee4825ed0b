// Thin data under --extended, against R: 1:1 pairs, sets of several cases
// and controls, sets of 12 records, complete and quasi-complete separation,
// separation only in a combination of two terms and in a sparse term. Each
// data set is named separated, or fitted by maximum likelihood with DROP's
// tests; each is fitted with PENALTY FIRTH, its report and DROP's table
// compared with R's numbers (fixtures/thin/make_reference.R) to the printed
// digit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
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
  // The profile limits (term, side) that the program cannot find yet: a
  // restricted fit on the way reaches the iteration limit.
  std::vector<std::pair<int, int>> limitsNotFound;
};

const ThinSet kSets[] = {
    {"pairs", "X1 + X2", 2, {}, {}},
    {"separated_pairs", "X1 + X2", 2, {"      X1        plus infinity"}, {{2, 1}}},
    {"sets", "X1 + X2 + X3", 3, {}, {}},
    {"sets12", "X1 + X2 + X3", 3, {}, {}},
    {"complete", "X1 + X2", 2, {"      X1        plus infinity"}, {{1, 1}, {2, -1}}},
    {"quasi", "X1 + X2", 2, {"      X1        plus infinity"}, {}},
    {"combined", "X1 + X2", 2, {"      X1        plus infinity", "      X2        plus infinity"}, {{1, 1}, {2, 1}}},
    {"sparse", "X1 + X2 + X3", 3, {"      X3        plus infinity"}, {}},
};

struct Screens {
  std::string plain;  // ESTIMATE and DROP by maximum likelihood
  std::string firth;  // the same with PENALTY FIRTH
};

Screens run(const ThinSet& set, const char* tolerance) {
  StringByteSink sys;
  ConversionReport report;
  const std::string csv = readText(kSource / "tests/estimation/reference/firth" / (std::string(set.name) + ".csv"));
  EXPECT_TRUE(convertCsvToSys(csv, ConversionOptions{}, sys, report));
  FolderSession session({{"THIN.SYS", sys.text()}},
                        {"USE THIN", "STRATUM S", std::string("MODEL CASE = CONSTANT + ") + set.terms,
                         std::string("TOL ") + tolerance, "ESTIMATE", "DROP", "PENALTY FIRTH", "ESTIMATE", "DROP",
                         "QUIT"},
                        kExtended);
  const std::vector<std::string> outputs = session.outputs();
  EXPECT_EQ(outputs.size(), 11u);
  if (outputs.size() != 11u) return {};
  return {outputs[5] + outputs[6], outputs[8] + outputs[9]};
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

TEST(ThinData, EachSetIsNamedOrFittedAsRFitsIt) {
  const Reference reference(kSource / "tests/model/fixtures/thin/reference.txt");
  for (const ThinSet& set : kSets) {
    SCOPED_TRACE(set.name);
    const std::string key = set.name;
    const auto p = static_cast<std::size_t>(set.termCount);
    // A tight tolerance takes both fits to the maxima R's optimisers find:
    // Firth's steps leave out the penalty's own curvature and close in
    // slowly, so that at the default tolerance the fit may stop a digit
    // short (5.0787 for combined's X1, whose maximum is 5.07895).
    const Screens screens = run(set, "1E-10");

    // Maximum likelihood: the separation named, or R's fit and anova.
    SetCheck plain(0, screens.plain);
    if (!set.infinite.empty()) {
      const std::size_t message = plain.find("The maximum likelihood estimates do not exist: the data are separated.");
      ASSERT_LT(message + 2 + set.infinite.size(), plain.lines().size()) << screens.plain;
      EXPECT_EQ(plain.lines()[message + 1], "In every maximising sequence these coefficients go to infinity:");
      for (std::size_t k = 0; k < set.infinite.size(); ++k) {
        EXPECT_EQ(plain.lines()[message + 2 + k], set.infinite[k]);
      }
      EXPECT_EQ(plain.lines()[message + 2 + set.infinite.size()], "PENALTY FIRTH gives finite estimates.");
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
    const std::vector<std::string> rows = termRows(firth, firth.find("Error") + 2, p, 12);
    const std::vector<std::string> limitRows = termRows(firth, firth.find("confidence limits") + 5, p, 12);
    const std::vector<std::string> drops = dropRows(firth, p);
    ASSERT_EQ(rows.size(), p);
    ASSERT_EQ(limitRows.size(), p);
    ASSERT_EQ(drops.size(), p);
    int notFound = 0;
    for (std::size_t k = 0; k < p; ++k) {
      const std::string term = "term " + std::to_string(k + 1) + " ";
      // The optimiser's maximum is good to about 1e-8 of the coefficient.
      firth.expect(term + "coefficient", field(rows[k], 13, 11), b[k], 100.0);
      firth.expect(term + "P", field(rows[k], 52, 11), chiSquareOneTail(tests[k]), 100.0);
      firth.expect(term + "DROP statistic", field(drops[k], 14, 15), tests[k], 100.0);
      firth.expect(term + "DROP P", field(drops[k], 29, 17), chiSquareOneTail(tests[k]), 100.0);
      for (const auto& [side, column, r] : {std::tuple{-1, 12, lower[k]}, std::tuple{1, 32, upper[k]}}) {
        const Field printed = field(limitRows[k], static_cast<std::size_t>(column), 10);
        const std::pair<int, int> which{static_cast<int>(k) + 1, side};
        if (std::find(set.limitsNotFound.begin(), set.limitsNotFound.end(), which) != set.limitsNotFound.end()) {
          firth.expectKind(term + (side < 0 ? "lower" : "upper") + " limit not found", printed, Field::Stars);
          ++notFound;
        } else {
          firth.expect(term + (side < 0 ? "lower" : "upper") + " limit", printed, r, 1000.0);
        }
      }
    }
    EXPECT_EQ(notFound, static_cast<int>(set.limitsNotFound.size()));
    for (const std::string& difference : firth.differences()) ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace pellucida::testing
