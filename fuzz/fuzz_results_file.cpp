// The reader of results files over arbitrary bytes: results files and saved
// screens, whole, cut short, with lines changed or out of place.
//
// Checks: reading the same bytes handed out in small pieces gives the same
// result; a refusal names a line of the input and a reason; what is read
// holds together: fits numbered in order, as many coefficient rows as the
// statistics have degrees of freedom, names of variables joined by '*',
// printed digits that are numbers, and LR tables no longer than the terms.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "results/results_reader.h"

namespace pellucida::fuzzing {
namespace {

struct Reading {
  bool ok = false;
  ResultsFile results;
  ResultsReadError error;
};

Reading read(ByteSource& source) {
  Reading reading;
  reading.ok = readResultsFile(source, reading.results, reading.error);
  return reading;
}

// Everything read, as one text, to compare two readings.
std::string digest(const Reading& reading) {
  if (!reading.ok) return "error " + std::to_string(reading.error.line) + " " + reading.error.message;
  std::string text = reading.results.form == ResultsForm::File ? "file" : "screen";
  for (const ActiveFileNote& note : reading.results.activeFiles) text += "|" + std::to_string(note.line) + note.name;
  for (const FitRecord& fit : reading.results.fits) {
    text += "|fit " + std::to_string(fit.number) + " " + std::to_string(fit.line) + " " +
            std::to_string(static_cast<int>(fit.outcome)) + " " + std::to_string(fit.summary.strata) + " " +
            fit.tolerance.digits + " " + std::to_string(fit.lastStep) + " " + fit.failureMessage + " " + fit.dependent +
            " " + fit.scoreStatistic.digits + " " + fit.level.digits;
    for (const TermResult& term : fit.terms) {
      text += ";" + term.name + " " + term.coefficient.digits + " " + term.standardError.digits + " " +
              term.lowerLimit.digits + " " + term.upperLimit.digits + " " + term.oddsRatio.digits +
              (term.oddsRatiosTooBig ? " too big" : "");
    }
    for (const LrTable& table : fit.lrTables) {
      text += ";lr " + std::to_string(table.line);
      for (const LrRow& row : table.rows) text += "," + row.term + " " + row.statistic.digits;
    }
  }
  return text;
}

std::size_t lineCount(const std::uint8_t* data, std::size_t size) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n' ? 1 : 0;
  return size > 0 && data[size - 1] != '\n' ? lines + 1 : lines;
}

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '(' || c == ')' || c == '*';
}

void checkName(const std::string& name) {
  check(!name.empty() && name.front() != '*' && name.back() != '*', "an empty name or factor");
  for (const char c : name) check(isNameCharacter(c), "a name with a character no variable name has");
}

void checkNumber(const PrintedNumber& number) {
  if (number.missing()) return;
  check(number.value == number.value, "printed digits read as not a number");
  const std::string plain = plainDecimal(number);
  check(!plain.empty() && plain.find('.') != std::string::npos && plain.find('.') > (plain.front() == '-' ? 1u : 0u),
        "a plain decimal without a digit before its point");
}

void checkResults(const ResultsFile& results) {
  for (std::size_t f = 0; f < results.fits.size(); ++f) {
    const FitRecord& fit = results.fits.at(f);
    check(fit.number == static_cast<int>(f) + 1, "fits out of order");
    check(fit.line >= 1, "a fit without its line");
    if (fit.outcome == FitOutcome::Reported) {
      checkName(fit.dependent);
      check(fit.terms.size() == static_cast<std::size_t>(fit.degreesOfFreedom), "rows and degrees of freedom differ");
      check(fit.hasStatistics == (fit.degreesOfFreedom > 0), "statistics of a model without terms");
    } else {
      check(fit.terms.empty(), "terms of a fit without report");
    }
    check(fit.outcome != FitOutcome::LrTableOnly || !fit.lrTables.empty(), "an LR fit without its table");
    check(fit.outcome != FitOutcome::Failed || fit.lrTables.empty(), "an LR table after a failed fit");
    for (const TermResult& term : fit.terms) {
      checkName(term.name);
      for (const PrintedNumber* number : {&term.coefficient, &term.standardError, &term.ratio, &term.pValue,
                                          &term.lowerLimit, &term.upperLimit, &term.oddsRatio, &term.oddsRatioLower,
                                          &term.oddsRatioUpper}) {
        checkNumber(*number);
      }
      check(!term.oddsRatiosTooBig || term.oddsRatio.missing(), "odds ratios where the text stands");
    }
    for (const LrTable& table : fit.lrTables) {
      if (fit.outcome == FitOutcome::Reported) check(table.rows.size() <= fit.terms.size(), "a long LR table");
      for (const LrRow& row : table.rows) {
        checkName(row.term);
        checkNumber(row.statistic);
        checkNumber(row.pValue);
      }
    }
  }
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  MemoryByteSource whole(data, size);
  const Reading once = read(whole);
  // The piece size comes from the input, so that the fuzzer can steer it.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  PiecewiseByteSource pieces(data, size, piece);
  const Reading again = read(pieces);
  check(digest(once) == digest(again), "reading in pieces changes what is read");
  if (once.ok) {
    checkResults(once.results);
  } else {
    check(once.error.line >= 1 && static_cast<std::size_t>(once.error.line) <= lineCount(data, size),
          "a refusal that names no line of the input");
    check(!once.error.message.empty(), "a refusal without its reason");
  }
  return 0;
}
