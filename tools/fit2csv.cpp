// fit2csv: the fits of a results file as data, one CSV row per term per
// fit, or as JSON with the statistics of each fit besides and the tables of
// EXACT. The CSV holds the fits alone, so that it stays one table with one
// row per term per fit.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "results/results_reader.h"
#include "results_input.h"
#include "tool_arguments.h"
#include "tool_files.h"

namespace {

using namespace pellucida;

constexpr std::string_view kProgram = "fit2csv";
constexpr std::string_view kUsage =
    "Usage: fit2csv [--json] RESULTS.DAT [OUTPUT]\n"
    "Writes the fits of a PELLUCIDA results file (or a saved screen) as CSV:\n"
    "one row per term per fit, with the coefficient, its standard error,\n"
    "Coef/SE, P, the confidence limits, the odds ratios, the LR statistic\n"
    "and, for fits of --extended, the method, the log-likelihoods, the DROP\n"
    "statistic and, for separated data, which terms go to infinity.\n"
    "Numbers are those printed; a missing one is an empty cell. Without\n"
    "OUTPUT the text goes to the standard output.\n"
    "  --json     write JSON, with the statistics of each fit and the tables\n"
    "             of EXACT, which the CSV leaves out\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// RFC 4180 ends its records with CR LF.
constexpr std::string_view kRecordEnd = "\r\n";

const PrintedNumber kNone{};

// The LR statistic of each term comes from the first LR table after the
// fit: the one computed from the fit's own coefficients.
const LrRow* lrRowOf(const FitRecord& fit, std::size_t term) {
  if (fit.lrTables.empty() || term >= fit.lrTables.front().rows.size()) return nullptr;
  return &fit.lrTables.front().rows.at(term);
}

// The DROP statistic of each term: from the first DROP table after the fit.
const LrRow* dropRowOf(const FitRecord& fit, std::size_t term) {
  if (fit.dropTables.empty() || term >= fit.dropTables.front().rows.size()) return nullptr;
  return &fit.dropTables.front().rows.at(term);
}

// The terms of a fit: those of its report; for LR or DROP tables whose fit
// is not in the file, those the first table names; for separated data,
// every term of the model, or the terms that go to infinity where the
// results do not show the model.
std::vector<std::string> termNames(const FitRecord& fit) {
  std::vector<std::string> names;
  if (fit.outcome == FitOutcome::LrTableOnly) {
    const LrTable& first = fit.lrTables.empty() ? fit.dropTables.front() : fit.lrTables.front();
    for (const LrRow& row : first.rows) names.push_back(row.term);
  } else if (fit.outcome == FitOutcome::Separated && !fit.modelTerms.empty()) {
    names = fit.modelTerms;
  } else if (fit.outcome == FitOutcome::Separated) {
    for (const InfiniteTerm& term : fit.infiniteTerms) names.push_back(term.name);
  } else {
    for (const TermResult& term : fit.terms) names.push_back(term.name);
  }
  return names;
}

// The method of a fit; nothing for a fit that failed, whose report would
// have said. Tables without their fit tell it by their kind: LR follows
// maximum likelihood fits alone, and a DROP table says which.
std::optional<std::string_view> methodName(const FitRecord& fit) {
  bool firth = fit.method == FitMethod::Firth;
  if (fit.outcome == FitOutcome::Failed) return std::nullopt;
  if (fit.outcome == FitOutcome::LrTableOnly) firth = !fit.dropTables.empty() && fit.dropTables.front().penalised;
  return firth ? "Firth" : "maximum likelihood";
}

// How the limits of a report were found.
std::string_view limitsMethod(const FitRecord& fit) { return fit.profileLimits ? "profile" : "Wald"; }

// Where a separated fit's term goes: empty for a term that is not named.
std::string_view infinityOf(const FitRecord& fit, const std::string& term) {
  for (const InfiniteTerm& infinite : fit.infiniteTerms) {
    if (infinite.name == term) return infinite.sign > 0 ? "plus infinity" : "minus infinity";
  }
  return "";
}

// Whether the text would hold anything of the file: a row of the CSV, or
// a fit or table of the JSON. Nothing is no success: the file given was
// likely not the one meant.
bool writesSomething(const ResultsFile& results, bool json) {
  if (json) return !results.fits.empty() || !results.exactTables.empty();
  return std::any_of(results.fits.begin(), results.fits.end(), [](const FitRecord& fit) { return !termNames(fit).empty(); });
}

std::string csvText(const ResultsFile& results) {
  std::string csv =
      "fit,dependent,term,coefficient,se,coef_se,p,level,lower,upper,odds_ratio,odds_ratio_lower,"
      "odds_ratio_upper,lr_statistic,lr_p,method,log_likelihood_start,log_likelihood,limits_method,drop_statistic,"
      "drop_p,infinite";
  csv += kRecordEnd;
  for (const FitRecord& fit : results.fits) {
    const std::vector<std::string> names = termNames(fit);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TermResult* term = fit.outcome == FitOutcome::Reported ? &fit.terms.at(i) : nullptr;
      const LrRow* lr = lrRowOf(fit, i);
      const LrRow* drop = dropRowOf(fit, i);
      const auto cell = [&csv](std::string_view text) {
        csv += ',';
        csv += text;
      };
      const auto number = [&](const PrintedNumber TermResult::*field) {
        cell(plainDecimal(term != nullptr ? term->*field : kNone));
      };
      csv += std::to_string(fit.number);
      cell(quoteCsvField(fit.dependent));
      cell(quoteCsvField(names.at(i)));
      number(&TermResult::coefficient);
      number(&TermResult::standardError);
      number(&TermResult::ratio);
      number(&TermResult::pValue);
      cell(plainDecimal(term != nullptr ? fit.level : kNone));
      number(&TermResult::lowerLimit);
      number(&TermResult::upperLimit);
      number(&TermResult::oddsRatio);
      number(&TermResult::oddsRatioLower);
      number(&TermResult::oddsRatioUpper);
      cell(plainDecimal(lr != nullptr ? lr->statistic : kNone));
      cell(plainDecimal(lr != nullptr ? lr->pValue : kNone));
      cell(methodName(fit).value_or(""));
      cell(plainDecimal(fit.logLikelihoodStart));
      cell(plainDecimal(fit.logLikelihood));
      cell(term != nullptr ? limitsMethod(fit) : "");
      cell(plainDecimal(drop != nullptr ? drop->statistic : kNone));
      cell(plainDecimal(drop != nullptr ? drop->pValue : kNone));
      cell(fit.outcome == FitOutcome::Separated ? infinityOf(fit, names.at(i)) : "");
      csv += kRecordEnd;
    }
  }
  return csv;
}

// ---------------------------------------------------------------------------
// JSON

// Bytes above 127 are taken as Latin-1 characters, so that any name the
// file holds gives valid JSON.
std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0x0f];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string jsonNumber(const PrintedNumber& number) {
  return number.missing() ? "null" : plainDecimal(number);
}

std::string jsonCount(const std::optional<std::int32_t>& count) {
  return count ? std::to_string(*count) : "null";
}

const char* outcomeName(FitOutcome outcome) {
  switch (outcome) {
    case FitOutcome::Reported: return "reported";
    case FitOutcome::Failed: return "failed";
    case FitOutcome::LrTableOnly: return "lr table only";
    case FitOutcome::Separated: return "separated";
  }
  return "";
}

// Members of one object, each on a line of its own at the given indent.
class JsonObject {
 public:
  explicit JsonObject(int indent) : indent_(indent) {}
  void add(std::string_view key, const std::string& value) {
    text_ += text_.empty() ? "{\n" : ",\n";
    text_ += std::string(static_cast<std::size_t>(indent_ + 2), ' ') + jsonString(key) + ": " + value;
  }
  std::string close() const {
    if (text_.empty()) return "{}";
    return text_ + "\n" + std::string(static_cast<std::size_t>(indent_), ' ') + "}";
  }

 private:
  int indent_;
  std::string text_;
};

std::string jsonArray(const std::vector<std::string>& items, int indent) {
  if (items.empty()) return "[]";
  std::string text = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += std::string(static_cast<std::size_t>(indent + 2), ' ') + items.at(i);
    text += i + 1 < items.size() ? ",\n" : "\n";
  }
  return text + std::string(static_cast<std::size_t>(indent), ' ') + "]";
}

std::string jsonTerm(const FitRecord& fit, std::size_t i, const std::string& name, int indent) {
  const TermResult* term = fit.outcome == FitOutcome::Reported ? &fit.terms.at(i) : nullptr;
  const LrRow* lr = lrRowOf(fit, i);
  JsonObject object(indent);
  object.add("term", jsonString(name));
  const auto add = [&](std::string_view key, const PrintedNumber TermResult::*field) {
    object.add(key, jsonNumber(term != nullptr ? term->*field : kNone));
  };
  add("coefficient", &TermResult::coefficient);
  add("se", &TermResult::standardError);
  add("coef_se", &TermResult::ratio);
  add("p", &TermResult::pValue);
  add("lower", &TermResult::lowerLimit);
  add("upper", &TermResult::upperLimit);
  add("odds_ratio", &TermResult::oddsRatio);
  add("odds_ratio_lower", &TermResult::oddsRatioLower);
  add("odds_ratio_upper", &TermResult::oddsRatioUpper);
  object.add("odds_ratios_too_big", term != nullptr && term->oddsRatiosTooBig ? "true" : "false");
  object.add("lr_statistic", jsonNumber(lr != nullptr ? lr->statistic : kNone));
  object.add("lr_p", jsonNumber(lr != nullptr ? lr->pValue : kNone));
  object.add("limits_method", term != nullptr ? jsonString(limitsMethod(fit)) : "null");
  return object.close();
}

std::string jsonLrTable(const LrTable& table, int indent) {
  std::vector<std::string> rows;
  for (const LrRow& row : table.rows) {
    JsonObject object(indent + 4);
    object.add("term", jsonString(row.term));
    object.add("statistic", jsonNumber(row.statistic));
    object.add("p", jsonNumber(row.pValue));
    rows.push_back(object.close());
  }
  JsonObject object(indent);
  object.add("line", std::to_string(table.line));
  object.add("rows", jsonArray(rows, indent + 2));
  return object.close();
}

std::string jsonFit(const FitRecord& fit, int indent) {
  JsonObject object(indent);
  object.add("fit", std::to_string(fit.number));
  object.add("line", std::to_string(fit.line));
  object.add("outcome", jsonString(outcomeName(fit.outcome)));
  if (fit.outcome != FitOutcome::LrTableOnly) {
    const DataSummary& summary = fit.summary;
    object.add("records_read", jsonCount(summary.recordsRead));
    object.add("incomplete_records", jsonCount(summary.incompleteRecords));
    object.add("complete_records", jsonCount(summary.completeRecords));
    object.add("cases", jsonCount(summary.cases));
    object.add("case_code", jsonNumber(summary.caseCode));
    object.add("controls", jsonCount(summary.controls));
    object.add("control_code", jsonNumber(summary.controlCode));
    object.add("strata", std::to_string(summary.strata));
    object.add("tolerance", jsonNumber(fit.tolerance));
    object.add("last_step", fit.lastStep == 0 ? "null" : std::to_string(fit.lastStep));
  }
  if (fit.outcome == FitOutcome::Failed) {
    object.add("failure_message", fit.failureMessage.empty() ? "null" : jsonString(fit.failureMessage));
  }
  const std::optional<std::string_view> method = methodName(fit);
  object.add("method", method ? jsonString(*method) : "null");
  object.add("log_likelihood_start", jsonNumber(fit.logLikelihoodStart));
  object.add("log_likelihood", jsonNumber(fit.logLikelihood));
  if (fit.outcome == FitOutcome::Separated) {
    object.add("dependent", fit.dependent.empty() ? "null" : jsonString(fit.dependent));
    std::vector<std::string> infinite;
    for (const InfiniteTerm& term : fit.infiniteTerms) infinite.push_back(jsonString(term.name));
    object.add("infinite_terms", jsonArray(infinite, indent + 2));
  }
  if (fit.outcome == FitOutcome::Reported) {
    object.add("dependent", jsonString(fit.dependent));
    object.add("degrees_of_freedom", std::to_string(fit.degreesOfFreedom));
    object.add("score_statistic", jsonNumber(fit.scoreStatistic));
    object.add("score_p", jsonNumber(fit.scoreP));
    object.add("lr_statistic", jsonNumber(fit.lrStatistic));
    object.add("lr_p", jsonNumber(fit.lrP));
    object.add("level", jsonNumber(fit.level));
  }
  // A separated fit's terms have no estimates; those that go to infinity
  // are in "infinite_terms" too.
  std::vector<std::string> terms;
  const std::vector<std::string> names = termNames(fit);
  for (std::size_t i = 0; i < names.size(); ++i) terms.push_back(jsonTerm(fit, i, names.at(i), indent + 4));
  object.add("terms", jsonArray(terms, indent + 2));
  std::vector<std::string> tables;
  for (const LrTable& table : fit.lrTables) tables.push_back(jsonLrTable(table, indent + 4));
  object.add("lr_tables", jsonArray(tables, indent + 2));
  std::vector<std::string> drops;
  for (const LrTable& table : fit.dropTables) drops.push_back(jsonLrTable(table, indent + 4));
  object.add("drop_tables", jsonArray(drops, indent + 2));
  return object.close();
}

// A limit of EXACT's table: a number as printed, the strings "-Infinity"
// and "Infinity" where the table shows an infinite limit, and null where it
// prints no number (no estimate, or asterisks).
std::string jsonLimit(const PrintedNumber& number, bool infinite, std::string_view infinity) {
  return infinite ? jsonString(infinity) : jsonNumber(number);
}

// A row of an EXACT table, with the level of the table's limits.
std::string jsonExactRow(const ExactTable& table, const ExactRow& row, int indent) {
  JsonObject object(indent);
  object.add("term", jsonString(row.term));
  object.add("statistic", jsonCount(row.statistic));
  object.add("minimum", jsonCount(row.minimum));
  object.add("maximum", jsonCount(row.maximum));
  object.add("p_probability", jsonNumber(row.pProbability));
  object.add("p_score", jsonNumber(row.pScore));
  object.add("mid_p_probability", jsonNumber(row.midPProbability));
  object.add("mid_p_score", jsonNumber(row.midPScore));
  object.add("estimate", jsonNumber(row.estimate));
  object.add("estimate_kind", row.kind.empty() ? "null" : jsonString(row.kind));
  object.add("level", jsonNumber(table.level));
  object.add("lower", jsonLimit(row.lowerLimit, row.lowerInfinite, "-Infinity"));
  object.add("upper", jsonLimit(row.upperLimit, row.upperInfinite, "Infinity"));
  // Below -Infinity the odds ratio's lower limit is printed, .0000.
  object.add("odds_ratio", jsonNumber(row.oddsRatio));
  object.add("odds_ratio_lower", jsonNumber(row.oddsRatioLower));
  object.add("odds_ratio_upper", jsonLimit(row.oddsRatioUpper, row.upperInfinite, "Infinity"));
  return object.close();
}

std::string jsonText(const ResultsFile& results) {
  std::vector<std::string> fits;
  for (const FitRecord& fit : results.fits) fits.push_back(jsonFit(fit, 4));
  std::vector<std::string> exactTables;
  for (const ExactTable& table : results.exactTables) {
    std::vector<std::string> rows;
    for (const ExactRow& row : table.rows) rows.push_back(jsonExactRow(table, row, 6));
    exactTables.push_back(jsonArray(rows, 4));
  }
  std::vector<std::string> files;
  for (const ActiveFileNote& note : results.activeFiles) {
    JsonObject object(4);
    object.add("line", std::to_string(note.line));
    object.add("name", jsonString(note.name));
    files.push_back(object.close());
  }
  JsonObject object(0);
  object.add("form", jsonString(results.form == ResultsForm::File ? "results file" : "screen"));
  object.add("fits", jsonArray(fits, 2));
  object.add("exact_tables", jsonArray(exactTables, 2));
  object.add("active_files", jsonArray(files, 2));
  return object.close() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> paths;
  bool json = false;
  const auto readOption = [&json](const std::string& option, tools::OptionValues&) {
    if (option != "--json") return tools::OptionResult::Unknown;
    json = true;
    return tools::OptionResult::Taken;
  };
  if (const auto status =
          tools::readArguments({kProgram, kUsage, 1, 2, "PELLUCIDA Fits as Data"}, arguments, readOption, paths)) {
    return *status;
  }
  const std::string& input = paths.at(0);
  const std::string output = paths.size() == 2 ? paths.at(1) : std::string();
  if (!output.empty() && !tools::checkOutput(kProgram, input, output)) return 1;
  ResultsFile results;
  if (!tools::readResults(kProgram, input, results)) return 1;
  for (const FitRecord& fit : results.fits) {
    if (fit.outcome != FitOutcome::Failed) continue;
    std::string note = input + ": fit " + std::to_string(fit.number) + " (line " + std::to_string(fit.line) +
                       ") has no report: the fit failed";
    note += fit.failureMessage.empty() ? ", and its message went to the screen"
                                       : " with the message \"" + fit.failureMessage + "\"";
    tools::writeError(kProgram, note);
  }
  if (!json && !results.exactTables.empty()) {
    tools::writeError(kProgram, input + ": the CSV leaves out the file's " + std::to_string(results.exactTables.size()) +
                                    " EXACT table" + (results.exactTables.size() == 1 ? "" : "s") +
                                    ", which --json writes");
  }
  if (!writesSomething(results, json)) {
    std::string reason = ": no fit of the file has a report with terms, an LR table or a DROP table";
    if (results.fits.empty()) {
      reason = results.exactTables.empty() ? ": the file holds no fit, no LR table, no DROP table and no EXACT table"
                                           : ": the file holds no fit, no LR table and no DROP table";
    }
    tools::writeError(kProgram, input + reason + ": nothing to write");
    return 1;
  }
  const std::string text = json ? jsonText(results) : csvText(results);
  return tools::writeOutput(kProgram, output, text) ? 0 : 1;
}
