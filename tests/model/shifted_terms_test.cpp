// A constant added to a term changes no printed number: the conditional
// likelihood does not change under it, and the fit computes it from the
// differences within each stratum wherever the values' distance from zero
// would cost it digits (dates in seconds, counts plus 10^10).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/printed_comparison.h"
#include "support/expected_output.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {

const ProgramLimits kExtended = extendedLimits(1ULL << 30);

// The infertility data of examples/INFERT.csv as .SYS bytes, with the given
// constants added to SPONT and INDUCED (whole numbers: the sums are exact).
std::string infertWithOffsets(long long spont, long long induced) {
  std::ifstream in(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.csv");
  std::string line;
  std::getline(in, line);
  std::string csv = line + "\n";
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    fields.at(5) = std::to_string(std::stoll(fields.at(5)) + spont);
    fields.at(6) = std::to_string(std::stoll(fields.at(6)) + induced);
    for (std::size_t k = 0; k < fields.size(); ++k) csv += (k == 0 ? "" : ",") + fields[k];
    csv += "\n";
  }
  return sysFileFromCsv(csv);
}

std::string screenOf(const std::string& sys, const std::vector<std::optional<std::string>>& typed,
                     const ProgramLimits& limits) {
  FolderSession run({{"STUDY.SYS", sys}}, typed, limits);
  return run.harness.screenAfterStartUp();
}

TEST(ShiftedTerms, InfertilityDataPrintTheSameWhateverConstantSpontCarries) {
  const std::vector<std::optional<std::string>> typed = {"USE STUDY", "MODEL CASE = CONSTANT + SPONT + INDUCED",
                                                         "STRATUM STRATUM", "SWITCH ON", "ESTIMATE", "LR", "QUIT"};
  struct Offsets {
    long long spont;
    long long induced;
  };
  // 1.7E9 is a date in seconds; at 1E10 the score statistic was once .1283,
  // and at 1E9 the information matrix could not be inverted.
  const Offsets kOffsets[] = {{100000000LL, 0}, {1000000000LL, 0}, {1700000000LL, 0}, {10000000000LL, 0},
                              {1000000000LL, 10000000000LL}};
  for (const ProgramLimits& limits : {kFixedLimits, kExtended}) {
    const std::string plain = screenOf(infertWithOffsets(0, 0), typed, limits);
    // R's score statistic, and the report and LR table after it.
    EXPECT_NE(plain.find("Score statistic =      48.4386       2 df  (P = .0000)"), std::string::npos) << plain;
    EXPECT_NE(plain.find("    SPONT             90.9614            .0000"), std::string::npos) << plain;
    for (const Offsets& offset : kOffsets) {
      SCOPED_TRACE(::testing::Message() << "SPONT + " << offset.spont << ", INDUCED + " << offset.induced
                                      << (limits.extended ? " (extended)" : ""));
      EXPECT_EQ(screenOf(infertWithOffsets(offset.spont, offset.induced), typed, limits), plain);
    }
  }
}

TEST(ShiftedTerms, StrataBeyondTheEnumerationPrintTheSameWhateverConstantATermCarries) {
  // Strata of 12 and 14 records (the recursion) beside pairs and sets of
  // 4 (the enumeration), one term a count and one a count plus 1.7E9.
  const auto study = [](double offset) {
    std::vector<std::vector<double>> rows;
    const int kShapes[][3] = {{3, 9, 6}, {2, 12, 4}, {1, 1, 30}, {2, 2, 10}};
    int stratum = 0;
    for (const auto& [cases, controls, count] : kShapes) {
      for (int s = 0; s < count; ++s) {
        ++stratum;
        for (int r = 0; r < cases + controls; ++r) {
          const bool isCase = r < cases;
          rows.push_back({static_cast<double>(stratum), isCase ? 1.0 : 0.0,
                          static_cast<double>((stratum * 5 + r * 3) % 7) + (isCase ? 1.0 : 0.0),
                          offset + static_cast<double>((stratum * 3 + r * 7) % 5 + (isCase && r % 2 == 0 ? 2 : 0))});
        }
      }
    }
    return sysFile({"STRATUM", "CASE", "X1", "X2"}, rows);
  };
  const std::vector<std::optional<std::string>> typed = {"USE STUDY", "MODEL CASE = CONSTANT + X1 + X2",
                                                         "STRATUM STRATUM", "ESTIMATE", "LR", "QUIT"};
  const std::string plain = screenOf(study(0.0), typed, kExtended);
  EXPECT_NE(plain.find("Dependent Variable"), std::string::npos) << plain;
  EXPECT_EQ(screenOf(study(1.7e9), typed, kExtended), plain);
}

// R's numbers for the product of a shifted term (fixtures/shifted/
// make_reference.R), by shift: NA as not a number.
std::map<std::string, RFit> shiftedReference() {
  std::ifstream in(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests/model/fixtures/shifted/reference.txt");
  EXPECT_TRUE(in.good()) << "cannot read fixtures/shifted/reference.txt";
  std::map<std::string, RFit> fits;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    const std::size_t dot = key.find('.');
    RFit& fit = fits[key.substr(0, dot)];
    const std::string what = key.substr(dot + 1);
    std::vector<double> values;
    for (std::string word; words >> word;) values.push_back(word == "NA" ? std::nan("") : std::stod(word));
    const std::map<std::string, std::vector<double>*> vectors = {
        {"coefficients", &fit.coefficients}, {"standard_errors", &fit.standardErrors}, {"coef_se", &fit.coefSe},
        {"coef_p_values", &fit.coefPValues}, {"lower", &fit.lower},                     {"upper", &fit.upper},
        {"single_lr", &fit.singleLr},       {"single_lr_p_values", &fit.singleLrPValues}};
    if (const auto it = vectors.find(what); it != vectors.end()) {
      *it->second = values;
    } else if (what == "score_statistic") {
      fit.scoreStatistic = values.at(0);
    } else if (what == "score_p_value") {
      fit.scorePValue = values.at(0);
    } else if (what == "lr_statistic") {
      fit.lrStatistic = values.at(0);
    } else if (what == "lr_p_value") {
      fit.lrPValue = values.at(0);
    }
  }
  return fits;
}

const std::vector<std::optional<std::string>> kProductOfShiftedSpont = {
    "USE STUDY", "MODEL CASE = CONSTANT + SPONT + INDUCED + SPONT*INDUCED", "STRATUM STRATUM", "TOL 1E-10",
    "ESTIMATE", "LR", "QUIT"};

TEST(ShiftedTerms, TheProductOfAShiftedTermIsFittedAsRFitsItAtEveryShiftUnderExtended) {
  // SPONT*INDUCED is s INDUCED + SPONT INDUCED: what it adds to SPONT and
  // INDUCED falls like 1/s^2 of its information, below the design's 1E-6
  // near s = 600. The model is the same at every s, and R fits it; at 1E6
  // what it adds is within 2^-39, and R too drops it.
  const std::map<std::string, RFit> reference = shiftedReference();
  const long long kShifts[] = {0, 550, 600, 650, 700, 1000, 1990, 10000, 1000000};
  for (const long long shift : kShifts) {
    SCOPED_TRACE(shift);
    const auto r = reference.find("shift" + std::to_string(shift));
    ASSERT_NE(r, reference.end());
    SetCheck check(static_cast<int>(shift), screenOf(infertWithOffsets(shift, 0), kProductOfShiftedSpont, kExtended));
    ASSERT_FALSE(check.has("PELLUCIDA did not converge.")) << shift;
    compareReport(check, r->second);
    for (const std::string& difference : check.differences()) ADD_FAILURE() << difference;
    // Only beyond the shifts R fits itself (up to 1990), where both lose
    // digits of INDUCED in the rounding of the information, does a number
    // take the looser margin.
    if (shift <= 1990) {
      EXPECT_EQ(check.loose(), 0);
    }
  }
}

TEST(ShiftedTerms, TheDefaultModeKeepsItsNumbersAndSaysWhyItLeavesTheProductOut) {
  struct Case {
    long long shift;
    const char* shown;   // on the screen, as the design always showed it
    const char* notice;  // on the standard error
  };
  const Case kCases[] = {
      {550, " INDUCED        -57.3466     244.0683         -.2350      .8142", ""},
      {600, "\r\nPELLUCIDA did not converge.\r\n",
       "pellucida: the last convergence criterion met the tolerance, but SPONT*INDUCED lost its information on the "
       "way: at the estimate it is collinear with the other terms at the design's tolerance, though it is not "
       "constant within the matched sets, and a fit that leaves a term out only at its end is refused. Started as "
       "pellucida --extended, the program fits it.\n"},
      {650, " INDUCED           .0000          .              .          .",
       "pellucida: SPONT*INDUCED is left out (shown with dots) as collinear with the other terms at the design's "
       "tolerance: what it adds to them is within 1E-6 of its own information, though it is not constant within "
       "the matched sets. Started as pellucida --extended, the program fits it.\n"},
      {1990, " INDUCED           .0000          .              .          .",
       "pellucida: SPONT*INDUCED is left out (shown with dots) as collinear with the other terms at the design's "
       "tolerance: what it adds to them is within 1E-6 of its own information, though it is not constant within "
       "the matched sets. Started as pellucida --extended, the program fits it.\n"},
  };
  const std::vector<std::optional<std::string>> typed = {
      "USE STUDY", "MODEL CASE = CONSTANT + SPONT + INDUCED + SPONT*INDUCED", "STRATUM STRATUM", "ESTIMATE", "QUIT"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shift);
    FolderSession run({{"STUDY.SYS", infertWithOffsets(c.shift, 0)}}, typed, kFixedLimits);
    EXPECT_NE(run.harness.screen().find(c.shown), std::string::npos) << run.harness.screen();
    EXPECT_EQ(run.harness.errors(), c.notice);
  }
}

TEST(ShiftedTerms, TermsThatAreCombinationsOfTheOthersStayLeftOutUnderExtended) {
  // X2 = SPONT and X3 = 2 SPONT are SPONT again, X4 = SPONT + INDUCED is
  // the sum of two terms before it, and AGE is constant within the matched
  // sets: the fit is that of SPONT and INDUCED alone, the others at 0 with
  // dots, as in the default mode.
  std::ifstream in(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples/INFERT.csv");
  std::string line;
  std::getline(in, line);
  std::string csv = line + ",X2,X3,X4\n";
  while (std::getline(in, line)) {
    std::vector<long long> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(std::stoll(cell));
    csv += line + "," + std::to_string(fields.at(5)) + "," + std::to_string(2 * fields.at(5)) + "," +
           std::to_string(fields.at(5) + fields.at(6)) + "\n";
  }
  const std::vector<std::optional<std::string>> typed = {
      "USE STUDY", "MODEL CASE = CONSTANT + SPONT + X2 + INDUCED + AGE + X3 + X4", "STRATUM STRATUM", "ESTIMATE",
      "QUIT"};
  for (const ProgramLimits& limits : {kFixedLimits, kExtended}) {
    SCOPED_TRACE(limits.extended ? "extended" : "default");
    FolderSession run({{"STUDY.SYS", sysFileFromCsv(csv)}}, typed, limits);
    const std::string screen = run.harness.screen();
    for (const char* row : {"   SPONT          1.9859        .3524         5.6346      .0000",
                            "      X2           .0000          .              .          .",
                            " INDUCED          1.4090        .3607         3.9062      .0001",
                            "     AGE           .0000          .              .          .",
                            "      X3           .0000          .              .          .",
                            "      X4           .0000          .              .          ."}) {
      EXPECT_NE(screen.find(row), std::string::npos) << row << "\n" << screen;
    }
    EXPECT_EQ(run.harness.errors(), "");
  }
}

}  // namespace
}  // namespace pellucida::testing
