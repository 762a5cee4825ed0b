/*
 * Reads LR and DROP tables and attaches each to the fit it tests. Each reader takes its heading
 * (DROP also a title line), gathers the term rows through readTermRows, which joins leading factor
 * lines into product-term names, and checks that no product term is left without its last factor.
 * attachTable then checks the table against the last record in `fits` and appends it to that fit's
 * LR or DROP tables. Every failure is recorded through ResultsLines::fail, so a false return needs
 * no further reporting.
 */
#include "results/lr_drop_reader.h"

#include <cstddef>
#include <string>
#include <utility>

#include "report/results_layouts.h"
#include "results/results_lines.h"

namespace pellucida {

namespace {

// Every ESTIMATE that prints a data summary replaces the fit that LR and
// DROP test, and one that fails (or finds the data separated) leaves none
// to test; so the table belongs to the last fit of the file, or, when the
// file holds no fit before it, to a fit that is not in the file.
bool attachTable(ResultsLines& lines, std::vector<FitRecord>& fits, LrTable table, bool drop) {
  // With no fit yet, one record numbered 1, marked LrTableOnly, stands for the fit outside the
  // file; later tables attach to the same record, because it stays last until a fit is read.
  if (fits.empty()) {
    FitRecord fit;
    fit.number = 1;
    fit.line = table.line;
    fit.outcome = FitOutcome::LrTableOnly;
    fits.push_back(std::move(fit));
  }
  FitRecord& fit = fits.back();
  const std::string kind = drop ? "DROP" : "LR";
  // A failed or separated fit rejects both kinds of table before any row is compared.
  if (fit.outcome == FitOutcome::Failed || fit.outcome == FitOutcome::Separated) {
    return lines.fail(table.line, (drop ? "a " : "an ") + kind + " table cannot follow a fit that failed");
  }
  std::vector<std::string> names;
  // Only a reported fit knows its terms; its terms, in order, become the names the table must
  // follow.
  if (fit.outcome == FitOutcome::Reported) {
    if (!drop && fit.terms.size() < 2) {
      return lines.fail(table.line, "an LR table cannot follow a fit of fewer than two terms");
    }
    if (!drop && fit.method == FitMethod::Firth) return lines.fail(table.line, "an LR table cannot follow a Firth fit");
    if (drop && fit.terms.empty()) return lines.fail(table.line, "a DROP table cannot follow a fit without terms");
    if (drop && !fit.methodShown) {
      return lines.fail(table.line, "a DROP table cannot follow a fit that does not show its method");
    }
    // The heading must agree with the method: a penalised heading after a fit whose method is not
    // Firth fails, and so does a plain heading after a Firth fit.
    if (drop && table.penalised != (fit.method == FitMethod::Firth)) {
      return lines.fail(table.line, "the DROP table's heading is not that of the fit's method");
    }
    for (const TermResult& term : fit.terms) names.push_back(term.name);
  } else {
    // Without a report, the names come from the longest earlier table of this fit, LR tables
    // searched before DROP tables. Only a strictly longer table replaces the names, so on a tie
    // the first one met is kept. With no earlier table the names stay empty and no row is
    // compared.
    for (const std::vector<LrTable>* tables : {&fit.lrTables, &fit.dropTables}) {
      for (const LrTable& earlier : *tables) {
        if (earlier.rows.size() > names.size()) {
          names.clear();
          for (const LrRow& row : earlier.rows) names.push_back(row.term);
        }
      }
    }
  }
  // Only a reported fit bounds the row count. Otherwise a longer table is accepted, for example
  // rows A, B, C after an earlier A, B, and it becomes the source of names for later tables.
  const bool namesKnown = fit.outcome == FitOutcome::Reported;
  if (namesKnown && table.rows.size() > names.size()) {
    return lines.fail(table.line, "the " + kind + " table has more rows than the fit has terms");
  }
  // Rows are compared by position up to the shorter of the two lists, so the first row whose name
  // differs ends the reading.
  for (std::size_t k = 0; k < table.rows.size() && k < names.size(); ++k) {
    if (table.rows.at(k).term != names.at(k)) {
      return lines.fail(table.line, "the " + kind + " table names " + table.rows.at(k).term + " where the fit's term " +
                                        std::to_string(k + 1) + " is " + names.at(k));
    }
  }
  (drop ? fit.dropTables : fit.lrTables).push_back(std::move(table));
  return true;
}

}  // namespace

bool readLrTable(ResultsLines& lines, std::vector<FitRecord>& fits) {
  const ResultsLayouts& layouts = resultsLayouts();
  LrTable table;
  std::vector<MatchedField> heading;
  // The heading's line number becomes the table's line, which later errors about the table report.
  if (!lines.expect(layouts.lrHeading, heading, table.line)) return false;
  std::vector<std::string> leading;
  const bool read = lines.readTermRows(
      layouts.lrLeadingFactor, {&layouts.lrRow}, leading,
      [&](std::string name, int, const ResultsLine&, const std::vector<MatchedField>& fields) {
        // Field 0 holds the term name that readTermRows has already checked; fields 1 and 2 become
        // numbers, missing where asterisks were printed.
        table.rows.push_back({std::move(name), printedNumber(fields.at(1)), printedNumber(fields.at(2))});
      });
  // readTermRows stops at the first line that is no row; lastFactorRead then fails if factor lines
  // were read without the row of their last factor.
  if (!read || !lines.lastFactorRead(leading)) return false;
  return attachTable(lines, fits, std::move(table), false);
}

bool readDropTable(ResultsLines& lines, std::vector<FitRecord>& fits) {
  const ResultsLayouts& layouts = resultsLayouts();
  LrTable table;
  std::vector<MatchedField> heading;
  // The heading is looked at before expect takes it, so that the penalised flag chooses which
  // heading expect must match.
  table.penalised = lines.isAt(0, layouts.dropPenalisedHeading);
  if (!lines.expect(table.penalised ? layouts.dropPenalisedHeading : layouts.dropHeading, heading, table.line) ||
      !lines.expect(layouts.dropTitles)) {
    return false;
  }
  std::vector<std::string> leading;
  const bool read = lines.readTermRows(
      layouts.dropLeadingFactor, {&layouts.dropRow, &layouts.dropFailed}, leading,
      [&](std::string name, int, const ResultsLine& kind, const std::vector<MatchedField>& fields) {
        // A failed row is told apart by the address of the layout that matched it, and it gets two
        // missing numbers.
        if (&kind == &layouts.dropFailed) {
          table.rows.push_back({std::move(name), {}, {}});
        } else {
          table.rows.push_back({std::move(name), printedNumber(fields.at(1)), printedNumber(fields.at(2))});
        }
      });
  if (!read || !lines.lastFactorRead(leading)) return false;
  return attachTable(lines, fits, std::move(table), true);
}

}  // namespace pellucida
