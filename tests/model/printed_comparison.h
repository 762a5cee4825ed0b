// Comparing the numbers of a report on the screen with R's numbers at the
// precision the report prints them.
#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace pellucida::testing {

// A field of the screen: blank, dots (no standard error), asterisks (too
// wide for its columns) or a number.
struct Field {
  enum Kind { Number, Dot, Stars, Blank } kind = Blank;
  double value = 0.0;
  int decimals = 0;
  std::string text;
};

inline Field field(const std::string& line, std::size_t from, std::size_t width) {
  Field f;
  f.text = from < line.size() ? line.substr(from, width) : "";
  const std::size_t first = f.text.find_first_not_of(' ');
  if (first == std::string::npos) return f;
  const std::string trimmed = f.text.substr(first, f.text.find_last_not_of(' ') - first + 1);
  if (trimmed == ".") {
    f.kind = Field::Dot;
  } else if (trimmed.find_first_not_of('*') == std::string::npos) {
    f.kind = Field::Stars;
  } else {
    f.kind = Field::Number;
    char* end = nullptr;
    f.value = std::strtod(trimmed.c_str(), &end);
    const std::size_t point = trimmed.find('.');
    f.decimals = point == std::string::npos ? 0 : static_cast<int>(trimmed.size() - point - 1);
    if (*end != '\0') f.kind = Field::Blank;
  }
  return f;
}

// Whether R's value, printed with 4 decimals and no leading zero, fits a
// field of `width` columns; the program prints asterisks where it does not.
inline bool fitsField(double r, std::size_t width) {
  if (!std::isfinite(r)) return false;
  const double rounded = std::round(std::abs(r) * 1e4) / 1e4;
  const std::size_t digits = rounded < 1.0 ? 0 : static_cast<std::size_t>(std::floor(std::log10(rounded))) + 1;
  return (r < 0.0 ? 1 : 0) + digits + 5 <= width;
}

// A printed number agrees with R's when it is R's value rounded to the
// printed digits: within half a unit of the last digit, with a margin of
// `relative` for the last bits of two fits that each stopped at their own
// tolerance, on problems that may be badly conditioned.
inline bool withinPrintedDigits(const Field& f, double r, double relative) {
  if (f.kind == Field::Stars) return !fitsField(r, f.text.size());
  if (f.kind != Field::Number || !std::isfinite(r)) return false;
  const double half = 0.5 * std::pow(10.0, -f.decimals);
  return std::abs(f.value - r) <= half * (1.0 + 1e-12) + relative * std::abs(r);
}

constexpr double kTightMargin = 1e-9;
constexpr double kMargin = 1e-7;

class SetCheck {
 public:
  SetCheck(int number, const std::string& screen) : number_(number) {
    std::size_t start = 0;
    while (start <= screen.size()) {
      const std::size_t end = screen.find("\r\n", start);
      lines_.push_back(screen.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }

  void expect(const std::string& what, const Field& f, double r, double marginScale = 1.0) {
    ++compared_;
    if (withinPrintedDigits(f, r, kTightMargin * marginScale)) return;
    if (withinPrintedDigits(f, r, kMargin * marginScale)) {
      ++loose_;
      return;
    }
    std::ostringstream why;
    why.precision(17);
    why << "set " << number_ << " " << what << ": printed '" << f.text << "', R " << r;
    differences_.push_back(why.str());
  }
  void expectKind(const std::string& what, const Field& f, Field::Kind kind) {
    ++compared_;
    if (f.kind == kind) return;
    differences_.push_back("set " + std::to_string(number_) + " " + what + ": printed '" + f.text + "'");
  }

  bool has(const std::string& text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The index of the first line holding `text` at or after `from`.
  std::size_t find(const std::string& text, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return i;
    }
    return lines_.size();
  }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& differences() const { return differences_; }
  int compared() const { return compared_; }
  int loose() const { return loose_; }
  void fail(const std::string& why) { differences_.push_back("set " + std::to_string(number_) + " " + why); }

 private:
  int number_;
  std::vector<std::string> lines_;
  std::vector<std::string> differences_;
  int compared_ = 0;
  int loose_ = 0;
};

// Rows of a term table: the leading factors of a product end in '*' and
// carry no numbers; the last factor's row carries them.
inline std::vector<std::string> termRows(const SetCheck& check, std::size_t first, std::size_t count, std::size_t starColumn) {
  std::vector<std::string> rows;
  for (std::size_t i = first; i < check.lines().size() && rows.size() < count; ++i) {
    const std::string& line = check.lines()[i];
    if (line.size() == starColumn + 1 && line.back() == '*') continue;
    rows.push_back(line);
  }
  return rows;
}


// R's numbers for one fit: a coefficient that R could not estimate (it
// does not vary within any stratum that counts) is not a number, and the
// program must carry it at 0 with dots.
struct RFit {
  std::vector<double> coefficients;
  std::vector<double> standardErrors;
  std::vector<double> coefSe;
  std::vector<double> coefPValues;
  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<double> singleLr;
  std::vector<double> singleLrPValues;
  double scoreStatistic = 0.0;
  double scorePValue = 0.0;
  double lrStatistic = 0.0;
  double lrPValue = 0.0;
};

// Every printed number of the report and of the LR table after it.
inline void compareReport(SetCheck& check, const RFit& r) {
  const std::vector<double>& b = r.coefficients;
  const std::vector<double>& se = r.standardErrors;
  const std::vector<double>& z = r.coefSe;
  const std::vector<double>& pz = r.coefPValues;
  const std::vector<double>& lower = r.lower;
  const std::vector<double>& upper = r.upper;
  const std::vector<double>& single = r.singleLr;
  const std::vector<double>& singleP = r.singleLrPValues;
  const std::size_t p = b.size();

  const std::size_t score = check.find("Score statistic =");
  const std::size_t ratio = check.find("Likelihood ratio statistic =");
  if (score == check.lines().size() || ratio == check.lines().size()) {
    check.fail("no statistics lines");
    return;
  }
  const std::string& s = check.lines()[score];
  const std::string& l = check.lines()[ratio];
  check.expect("score statistic", field(s, 31, 12), r.scoreStatistic);
  check.expect("score P", field(s, 60, 6), r.scorePValue);
  check.expect("LR statistic", field(l, 31, 12), r.lrStatistic);
  check.expect("LR P", field(l, 60, 6), r.lrPValue);

  const std::size_t table = check.find("Error", ratio);
  const std::vector<std::string> rows = termRows(check, table + 2, p, 12);
  const std::size_t limits = check.find("Confidence limits", table);
  const std::vector<std::string> limitRows = termRows(check, limits + 5, p, 12);
  if (rows.size() != p || limitRows.size() != p) {
    check.fail("term rows missing");
    return;
  }
  for (std::size_t k = 0; k < p; ++k) {
    const std::string term = "term " + std::to_string(k + 1) + " ";
    const std::string& row = rows[k];
    const std::string& limit = limitRows[k];
    if (std::isnan(b[k])) {
      // R drops an aliased term; the program carries it at 0 with dots.
      check.expect(term + "aliased coefficient", field(row, 13, 11), 0.0);
      check.expectKind(term + "aliased SE", field(row, 24, 13), Field::Dot);
      check.expectKind(term + "aliased limit", field(limit, 12, 10), Field::Dot);
      continue;
    }
    check.expect(term + "coefficient", field(row, 13, 11), b[k]);
    check.expect(term + "SE", field(row, 24, 13), se[k]);
    check.expect(term + "Coef/SE", field(row, 37, 15), z[k]);
    check.expect(term + "P", field(row, 52, 11), pz[k]);
    check.expect(term + "lower limit", field(limit, 12, 10), lower[k]);
    check.expect(term + "limit coefficient", field(limit, 22, 10), b[k]);
    check.expect(term + "upper limit", field(limit, 32, 10), upper[k]);
    if (limit.find("Too big to print.") != std::string::npos) {
      if (!(upper[k] > 80.0)) check.fail(term + "odds ratios not printed, R's upper limit " + std::to_string(upper[k]));
    } else {
      const double odds[] = {std::exp(lower[k]), std::exp(b[k]), std::exp(upper[k])};
      // The margin of a ratio is that of its exponent, which is made of
      // the coefficient and a multiple of its standard error.
      const double exponentSize = std::abs(b[k]) + std::abs(upper[k] - b[k]);
      for (int j = 0; j < 3; ++j) {
        const Field f = field(limit, 44 + 10 * static_cast<std::size_t>(j), 10);
        check.expect(term + "odds ratio " + std::to_string(j + 1), f, odds[j], std::max(1.0, exponentSize));
      }
    }
  }

  if (p < 2) return;
  const std::size_t heading = check.find("lr statistic (1 df)", limits);
  if (heading == check.lines().size()) {
    check.fail("no LR table");
    return;
  }
  const std::vector<std::string> lrRows = termRows(check, heading + 1, p, 13);
  if (lrRows.size() != p) {
    check.fail("LR rows missing");
    return;
  }
  for (std::size_t k = 0; k < p; ++k) {
    const std::string term = "LR term " + std::to_string(k + 1) + " ";
    if (std::isnan(b[k])) {
      check.expect(term + "aliased statistic", field(lrRows[k], 14, 15), 0.0);
      check.expect(term + "aliased P", field(lrRows[k], 29, 17), 1.0);
    } else if (!std::isnan(single[k])) {
      check.expect(term + "statistic", field(lrRows[k], 14, 15), single[k]);
      check.expect(term + "P", field(lrRows[k], 29, 17), singleP[k]);
    }
  }
}

}  // namespace pellucida::testing
