// Matched sets held in memory for fitting, and the reference data set
// kept with the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimation/fit_types.h"

namespace pellucida::testing_support {

using Records = std::vector<std::vector<double>>;  // one row of term values per record

struct MatchedData {
  std::int32_t termCount = 0;
  std::vector<std::int32_t> leading;
  std::vector<std::int32_t> trailing;
  std::vector<double> rows;
  std::vector<std::int32_t> termOrder;

  // Records of the leading group first.
  void addStratum(std::int32_t leadingCount, const Records& records) {
    leading.push_back(leadingCount);
    trailing.push_back(static_cast<std::int32_t>(records.size()) - leadingCount);
    for (const auto& record : records) {
      termCount = static_cast<std::int32_t>(record.size());
      rows.insert(rows.end(), record.begin(), record.end());
    }
  }

  FitInput input(double tolerance, const ProgramLimits& limits = kFixedLimits) {
    termOrder.resize(static_cast<std::size_t>(termCount));
    std::iota(termOrder.begin(), termOrder.end(), 1);
    FitInput in;
    in.stratumCount = static_cast<std::int32_t>(leading.size());
    in.leadingCount = leading;
    in.trailingCount = trailing;
    in.recordCount = termCount == 0 ? 0 : static_cast<std::int32_t>(rows.size()) / termCount;
    in.termCount = termCount;
    in.rows = rows;
    in.rowWidth = termCount;
    in.termOrder = termOrder;
    in.tolerance = tolerance;
    in.limits = limits;
    return in;
  }
};

// The reference data set (tests/estimation/reference/matched_sets.csv):
// per stratum its cases' and its controls' rows of x1, x2, x3.
struct ReferenceStratum {
  std::int32_t number = 0;
  Records cases;
  Records controls;
};

inline std::string referencePath(const std::string& name) {
  return std::string(PELLUCIDA_SOURCE_DIR) + "/tests/estimation/reference/" + name;
}

// The numbers of one CSV line.
inline std::vector<double> csvNumbers(const std::string& line) {
  std::istringstream fields(line);
  std::string field;
  std::vector<double> values;
  while (std::getline(fields, field, ',')) {
    values.push_back(std::stod(field));
  }
  return values;
}

inline std::vector<ReferenceStratum> readReferenceStrata() {
  std::ifstream file(referencePath("matched_sets.csv"));
  EXPECT_TRUE(file.good()) << "cannot open matched_sets.csv";
  std::vector<ReferenceStratum> strata;
  std::string line;
  std::getline(file, line);  // column names
  while (std::getline(file, line)) {
    const std::vector<double> values = csvNumbers(line);
    if (values.size() != 5) {
      ADD_FAILURE() << "bad line: " << line;
      continue;
    }
    const auto number = static_cast<std::int32_t>(values[0]);
    if (strata.empty() || strata.back().number != number) {
      strata.push_back({number, {}, {}});
    }
    Records& group = values[1] == 1.0 ? strata.back().cases : strata.back().controls;
    group.push_back({values[2], values[3], values[4]});
  }
  return strata;
}

// Builds the fit's input from the reference strata. `terms` turns a
// stratum number and a record's x1, x2, x3 into the record's term values;
// with controlsFirst the controls lead.
using TermMaker = std::function<std::vector<double>(std::int32_t stratum, const std::vector<double>& x)>;

inline MatchedData referenceData(bool controlsFirst = false, const TermMaker& terms = {}) {
  MatchedData data;
  for (const ReferenceStratum& stratum : readReferenceStrata()) {
    const Records& first = controlsFirst ? stratum.controls : stratum.cases;
    const Records& second = controlsFirst ? stratum.cases : stratum.controls;
    Records records;
    for (const Records* group : {&first, &second}) {
      for (const auto& x : *group) {
        records.push_back(terms ? terms(stratum.number, x) : x);
      }
    }
    data.addStratum(static_cast<std::int32_t>(first.size()), records);
  }
  return data;
}

// A matched data set kept as CSV: STRATUM, CASE (1 or 0), then one column
// per term; each stratum's records consecutive. With controlsFirst the
// controls lead.
inline MatchedData readMatchedCsv(const std::string& path, bool controlsFirst = false) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  MatchedData data;
  std::string line;
  std::getline(file, line);  // column names
  double current = 0.0;
  Records leading;
  Records trailing;
  const auto finish = [&] {
    if (!leading.empty() || !trailing.empty()) {
      Records records = leading;
      records.insert(records.end(), trailing.begin(), trailing.end());
      data.addStratum(static_cast<std::int32_t>(leading.size()), records);
    }
    leading.clear();
    trailing.clear();
  };
  while (std::getline(file, line)) {
    const std::vector<double> values = csvNumbers(line);
    if (values.size() < 3) {
      ADD_FAILURE() << "bad line: " << line;
      continue;
    }
    if (values[0] != current) {
      finish();
      current = values[0];
    }
    const bool isCase = values[1] == 1.0;
    (isCase != controlsFirst ? leading : trailing).emplace_back(values.begin() + 2, values.end());
  }
  finish();
  return data;
}

// The values the survival package gave, by key.
inline std::map<std::string, std::vector<double>> readReferenceValues(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  std::map<std::string, std::vector<double>> values;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    std::string key;
    words >> key;
    double value = 0.0;
    while (words >> value) {
      values[key].push_back(value);
    }
  }
  return values;
}

inline std::map<std::string, std::vector<double>> readReferenceValues() {
  return readReferenceValues(referencePath("matched_sets_fit.txt"));
}

}  // namespace pellucida::testing_support
