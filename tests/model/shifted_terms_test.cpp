// A constant added to a term changes no printed number: the conditional
// likelihood does not change under it, and the fit computes it from the
// differences within each stratum wherever the values' distance from zero
// would cost it digits (dates in seconds, counts plus 10^10).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace pellucida::testing
