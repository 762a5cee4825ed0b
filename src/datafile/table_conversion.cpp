/*
 * Turns a table of cells into a .SYS file. Each cell is a number, a text, a missing value or a
 * number out of range. SourceTable keeps the cells column by column, with each distinct text
 * numbered once in a shared pool. TableConverter::run works in a fixed order: renames, levels,
 * names, the kind of each column, then the matched-set checks. Each step records its problems in
 * the report and fills plans_, isCase_ or the legend for the steps after it. Only when no problem
 * was recorded are the rows ordered and the head and cases written.
 */
#include "datafile/table_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "datafile/cell_text.h"
#include "datafile/sys_file_writer.h"
#include "datafile/sys_layout.h"
#include "datafile/variable_directory.h"
#include "datafile/variable_name.h"
#include "platform/character_class.h"
#include "program_limits.h"

namespace pellucida {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Capitalises each character with upperCaseChar; names and logical texts are compared in this form
// so that capitals do not count.
std::string inCapitals(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperCaseChar(c);
  return upper;
}

// A name of blanks is no name.
bool isNameless(std::string_view name) { return name.find_first_not_of(" \t") == std::string_view::npos; }

// The hint for a name the layout cannot take, which names the source column in the --rename it
// suggests.
std::string nameRuleHint(const std::string& sourceName) {
  return "a name begins with a letter and has at most " + std::to_string(kMaxBaseNameLength) +
         " letters, digits or _: give --rename " + sourceName + "=NEW, or --shorten";
}

constexpr std::string_view kNamelessHint =
    "give it a name with --rename =NEW (one --rename =NEW for each column without a name, in their order), or "
    "--shorten";

// Row numbers within a table: a CSV file's rows are counted by int lines.
using RowIndex = std::uint32_t;

// The logical texts, which take the codes 1 and 0 instead of the order in
// which they are met.
std::optional<double> logicalCode(std::string_view text) {
  // Capitals do not count here: "yes", "Yes" and "YES" all give 1.0, while "Y" gives no code.
  const std::string upper = inCapitals(text);
  if (upper == "TRUE" || upper == "YES") return 1.0;
  if (upper == "FALSE" || upper == "NO") return 0.0;
  return std::nullopt;
}

// Numeric columns are written as their numbers, Text columns as 12-byte character values, and
// Coded columns as the numbers given to their texts, or to their numbers when levels are given.
enum class ColumnKind : std::uint8_t { Numeric, Text, Coded };

// There is one plan per source column, filled step by step: renamedTo by takeRenames, levels by
// takeLevels, name and named by chooseNames, and kind and the codes by chooseKind.
struct ColumnPlan {
  std::optional<std::string> renamedTo;
  VariableName name{};
  // Stays false for a column whose name was refused; such a column has a problem, so no file is
  // written with it.
  bool named = false;
  ColumnKind kind = ColumnKind::Numeric;
  std::unordered_map<std::size_t, double> codes;  // of a coded column, by text number
  const ColumnLevels* levels = nullptr;            // the order --levels gives, if any
  std::map<double, double> numberCodes;            // of a column with levels: its numbers' codes, by value
};

// What a cell without a code (a text of an uncoded column, a value not
// among a column's levels) reads as: no value at all.
constexpr double kNoCode = std::numeric_limits<double>::quiet_NaN();

// The names, as a note lists them: "A", "A and B", "A, B and C".
std::string listedNames(const std::vector<std::string>& names) {
  // Puts ", " before each name but the first and " and " before the last: {"A", "B", "C"} gives
  // "A, B and C".
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += k + 1 == names.size() ? " and " : ", ";
    text += names[k];
  }
  return text;
}

// Holds references to the table, the options and the report, which convertTableToSys keeps alive
// for the whole run.
class TableConverter {
 public:
  TableConverter(const SourceTable& table, const ConversionOptions& options, ConversionReport& report)
      : table_(table), options_(options), report_(report), plans_(table.columns.size()) {}

  bool run(ByteSink& out);

 private:
  void problem(int line, int column, std::string message, std::string hint) {
    report_.problems.push_back({line, column, std::move(message), std::move(hint)});
  }
  int place(std::size_t j) const { return table_.columns[j].place; }

  void takeRenames();
  void takeLevels();
  // Texts become numbers when --code-text is given or when the column has its own --levels.
  bool codesTexts(std::size_t j) const { return options_.codeText || plans_[j].levels != nullptr; }
  void chooseNames();
  std::string shortenedName(std::size_t j, const std::vector<VariableName>& taken) const;
  void chooseKinds();
  void chooseKind(std::size_t j);
  void checkRange(std::size_t j);
  void warnOfMissingCodes(std::size_t j);
  void codeTexts(std::size_t j);
  void codeByLevels(std::size_t j);
  void noteOrderOfR();
  void addLabelLegend(std::size_t j);
  void addLegend(std::size_t j, const std::vector<std::pair<std::string, std::string>>& items);
  void checkMatchedSets();
  std::vector<RowIndex> rowOrder();
  std::vector<std::string> commentLines();
  double valueOf(std::size_t r, std::size_t j) const;
  bool hasValue(std::size_t r, std::size_t j) const;
  void write(const std::vector<RowIndex>& order, const std::vector<std::string>& comments, ByteSink& out);

  const SourceTable& table_;
  const ConversionOptions& options_;
  ConversionReport& report_;
  std::vector<ColumnPlan> plans_;
  // Stays -1 unless checkMatchedSets finds the --matched column; rowOrder then keeps file order.
  int setColumn_ = -1;
  int caseColumn_ = -1;
  // Per row: whether it is a case (filled by checkMatchedSets).
  std::vector<bool> isCase_;
  // The legend by variable, kept for the comment lines.
  std::vector<std::pair<std::string, std::vector<std::string>>> legendItems_;
};

// Each rename resolves to a column, either by its old name or as the next nameless column, and at
// most one rename is kept per column.
void TableConverter::takeRenames() {
  // Each --rename =NEW takes the next column without a name.
  std::size_t nextNameless = 0;
  for (const Rename& rename : options_.renames) {
    const std::string option = "--rename " + rename.from + "=" + rename.to;
    int j = -1;
    if (rename.from.empty()) {
      while (nextNameless < table_.columns.size() && !isNameless(table_.columns[nextNameless].name)) ++nextNameless;
      // Every nameless column has been used by an earlier =NEW, so this rename has none left to
      // take.
      if (nextNameless == table_.columns.size()) {
        problem(0, 0, option + ": no column is left without a name",
                "give one --rename =NEW for each column without a name, in their order");
        continue;
      }
      // The post-increment makes the next =NEW start its search past this column.
      j = static_cast<int>(nextNameless++);
    } else {
      // findColumn tries an exact match first, then a match without regard to capitals.
      j = findColumn(table_, rename.from);
    }
    if (j < 0) {
      problem(0, 0, option + ": no column is named " + quoted(rename.from),
              "the old name is written as in the first row of the file");
    } else if (plans_[static_cast<std::size_t>(j)].renamedTo) {
      problem(0, 0, option + ": column " + std::to_string(place(static_cast<std::size_t>(j))) +
                        " is already renamed", "give one --rename for each column");
    } else {
      plans_[static_cast<std::size_t>(j)].renamedTo = rename.to;
    }
  }
}

// Each --levels names one column; its levels are values a cell can hold,
// each listed once (a number once whatever its spelling).
void TableConverter::takeLevels() {
  for (const ColumnLevels& given : options_.levels) {
    const std::string option = "--levels " + given.column;
    const int found = findColumn(table_, given.column);
    if (found < 0) {
      problem(0, 0, option + ": no column is named " + quoted(given.column),
              "the name is written as in the first row of the file");
      continue;
    }
    ColumnPlan& plan = plans_[static_cast<std::size_t>(found)];
    if (plan.levels != nullptr) {
      problem(0, 0, option + ": column " + std::to_string(place(static_cast<std::size_t>(found))) +
                        " has its levels already", "give one --levels for each column");
      continue;
    }
    // The plan keeps a pointer into options_, which therefore has to outlive the converter.
    plan.levels = &given;
    const std::vector<std::string>& levels = given.levels;
    // Keys are views of the strings in given.levels, which stay in place while the loop runs.
    std::unordered_map<std::string_view, std::size_t> texts;
    std::map<double, std::size_t> numbers;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      // An empty cell, NA or "." can never be a level; a blank level gets its own message.
      if (isMissingCell(levels[k])) {
        const std::string what = trimBlanks(levels[k]).empty() ? std::string("a level is empty")
                                                               : quoted(levels[k]) + " is a missing value, not a level";
        problem(0, 0, option + ": " + what,
                "an empty cell, NA or . is a missing value, which no code stands for: leave it out of the list");
      } else if (!texts.emplace(levels[k], k).second) {
        problem(0, 0, option + ": " + quoted(levels[k]) + " is listed twice", "list each level once");
      } else if (const std::optional<double> number = parseCsvNumber(levels[k])) {
        const auto [earlier, first] = numbers.emplace(*number, k);
        if (!first) {
          problem(0, 0, option + ": " + quoted(levels[earlier->second]) + " and " + quoted(levels[k]) +
                            " are the same number", "list each level once");
        }
      }
    }
  }
}

// Lays out each column's name and rejects illegal names and duplicates. With --shorten it defers
// them, so that shortened names are chosen only after every legal name is taken.
void TableConverter::chooseNames() {
  std::vector<VariableName> taken;
  std::vector<std::size_t> toShorten;
  for (std::size_t j = 0; j < table_.columns.size(); ++j) {
    const TableColumn& column = table_.columns[j];
    ColumnPlan& plan = plans_[j];
    std::string name = plan.renamedTo.value_or(column.name);
    // A text column that is not coded gets the character mark appended, so "CITY" becomes "CITY$"
    // and is written as a character variable.
    if (column.strings && !codesTexts(j) && !name.ends_with(kCharacterMark)) name.push_back(kCharacterMark);
    const std::optional<VariableName> laidOut = dataFileVariableName(name);
    if (!laidOut) {
      if (plan.renamedTo) {
        problem(table_.namesLine, column.place,
                "--rename " + column.name + "=" + *plan.renamedTo + ": " + quoted(name) + " is not a legal variable name",
                nameRuleHint(column.name));
      } else if (options_.shorten) {
        // The shortened name is made later, so that it avoids every name kept as given.
        toShorten.push_back(j);
      } else if (isNameless(column.name)) {
        problem(table_.namesLine, column.place, "the column has no name", std::string(kNamelessHint));
      } else {
        problem(table_.namesLine, column.place, quoted(name) + " is not a legal variable name",
                nameRuleHint(column.name));
      }
      continue;
    }
    const auto same = std::find(taken.begin(), taken.end(), *laidOut);
    if (same != taken.end()) {
      // A name the user gave by --rename is not shortened; its duplicate is reported instead.
      if (options_.shorten && !plan.renamedTo) {
        toShorten.push_back(j);
        continue;
      }
      // The scan always stops, because each name in `taken` was pushed by a plan that was marked
      // named with that name.
      std::size_t first = 0;
      while (!(plans_[first].named && plans_[first].name == *laidOut)) ++first;
      problem(table_.namesLine, column.place,
              quoted(plainVariableName(*laidOut)) + " is already the name of column " + std::to_string(place(first)),
              "give one of them another name with --rename, or --shorten");
      continue;
    }
    plan.name = *laidOut;
    plan.named = true;
    taken.push_back(*laidOut);
  }
  for (const std::size_t j : toShorten) {
    const std::optional<VariableName> laidOut = dataFileVariableName(shortenedName(j, taken));
    plans_[j].name = *laidOut;
    plans_[j].named = true;
    taken.push_back(*laidOut);
  }
  // A change is reported only when the final name differs from the capitalised source name, so
  // "age" becoming "AGE" is not reported.
  for (std::size_t j = 0; j < table_.columns.size(); ++j) {
    if (!plans_[j].named) continue;
    const std::string now = plainVariableName(plans_[j].name);
    const std::string& source = table_.columns[j].name;
    if (now == inCapitals(source)) continue;
    report_.nameChanges.push_back({isNameless(source) ? "(column " + std::to_string(place(j)) + ")" : source, now});
  }
}

// The name made of the letters, digits and _ of the source name, cut to
// the longest base name, and numbered at its end when it is taken.
std::string TableConverter::shortenedName(std::size_t j, const std::vector<VariableName>& taken) const {
  // A text column keeps its character mark on the shortened name, whether the source name had one
  // or one is added because its texts stay texts.
  const TableColumn& column = table_.columns[j];
  const bool text = column.name.ends_with(kCharacterMark) || (column.strings && !codesTexts(j));
  std::string base;
  for (const char c : inCapitals(column.name)) {
    if (isNameCharacter(c)) base.push_back(c);
  }
  // A source name with no usable character becomes V and the column's place, such as "V7".
  if (base.empty()) base = "V" + std::to_string(column.place);
  // A base that does not begin with a letter is prefixed, so "2ND" becomes "V2ND".
  if (!isUpperLetter(base.front())) base.insert(base.begin(), 'V');
  const auto longest = static_cast<std::size_t>(kMaxBaseNameLength);
  const auto free = [&](const std::string& candidate) {
    const std::optional<VariableName> laidOut = dataFileVariableName(candidate);
    return laidOut && std::find(taken.begin(), taken.end(), *laidOut) == taken.end();
  };
  const std::string suffix = text ? std::string(1, kCharacterMark) : std::string();
  std::string candidate = base.substr(0, longest) + suffix;
  // With the base cut to kMaxBaseNameLength characters, the number replaces its last characters.
  // "TEMPERATURE" gives "TEMPERAT", then "TEMPERA1", "TEMPERA2" and so on, with any character mark
  // after the digits.
  for (int number = 1; !free(candidate); ++number) {
    const std::string digits = std::to_string(number);
    candidate = base.substr(0, longest - digits.size()) + digits + suffix;
  }
  return candidate;
}

void TableConverter::chooseKinds() {
  for (std::size_t j = 0; j < table_.columns.size(); ++j) chooseKind(j);
  // This runs after every column has its kind, because the note lists the coded columns.
  noteOrderOfR();
}

void TableConverter::chooseKind(std::size_t j) {
  const TableColumn& column = table_.columns[j];
  ColumnPlan& plan = plans_[j];
  const std::size_t rows = table_.rowCount();
  const std::string name = plan.renamedTo.value_or(column.name);
  // Levels are refused on a column whose name keeps texts, and on one whose values carry labels.
  // Otherwise levels settle the column as Coded.
  if (plan.levels != nullptr && name.ends_with(kCharacterMark)) {
    problem(table_.namesLine, column.place,
            "--levels " + plan.levels->column + ": the name " + quoted(name) + " ends in $, which keeps the texts",
            "take the $ from the name to code the texts by their levels, or leave out --levels");
  } else if (plan.levels != nullptr && !column.valueLabels.empty()) {
    // The codes of labelled values are the data; the labels only name them.
    problem(table_.namesLine, column.place,
            "--levels " + plan.levels->column + ": the values of " + quoted(column.name) +
                " carry labels, and labelled values keep their codes",
            "leave out --levels " + plan.levels->column + ": the legend gives the label of each code");
  } else if (plan.levels != nullptr) {
    plan.kind = ColumnKind::Coded;
    checkRange(j);
    codeByLevels(j);
    return;
  }
  // A column stays Text by a name ending in $ or by string texts that are not coded. Each cell
  // longer than 12 characters is a problem, since a character value holds 12 bytes.
  if (name.ends_with(kCharacterMark) || (column.strings && !codesTexts(j))) {
    plan.kind = ColumnKind::Text;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::string text = table_.text(r, j);
      if (text.size() > static_cast<std::size_t>(kWordLength)) {
        problem(table_.lineOf(r), column.place,
                "the text " + quoted(text) + " is longer than " + std::to_string(kWordLength) + " characters",
                "shorten it, or take the $ from the name and give --code-text to code the texts as numbers");
      }
    }
    return;
  }
  // Values out of range are numbers that a double cannot hold.
  std::size_t numbers = 0;
  std::optional<std::size_t> firstText;
  for (std::size_t r = 0; r < rows; ++r) {
    const CellKind kind = table_.kind(r, j);
    if (kind == CellKind::Number || kind == CellKind::OutOfRange) ++numbers;
    if (kind == CellKind::Text && !firstText) firstText = r;
  }
  // With no text cell, the numbers, missing values and out-of-range cells make a numeric column.
  if (!firstText) {
    plan.kind = ColumnKind::Numeric;
    checkRange(j);
    addLabelLegend(j);
    warnOfMissingCodes(j);
    return;
  }
  // Texts among numbers are each reported unless the source marks the column as strings, in which
  // case the texts are coded below with --code-text.
  if (numbers > 0 && !column.strings) {
    // Texts among numbers are mistakes in the numbers, not codes.
    checkRange(j);
    for (std::size_t r = 0; r < rows; ++r) {
      if (table_.kind(r, j) != CellKind::Text) continue;
      problem(table_.lineOf(r), column.place, quoted(table_.text(r, j)) + " is not a number",
              "the other values of this column are numbers; write a number, or an empty cell, NA or . for a "
              "missing value");
    }
    return;
  }
  // Without --code-text only the column's first text is reported, as one problem for the column.
  if (!options_.codeText) {
    const std::string text = table_.text(*firstText, j);
    problem(table_.lineOf(*firstText), column.place,
            "column " + quoted(column.name) + " holds texts, such as " + quoted(text) + ", not numbers",
            "give --code-text to code the texts 1, 2, ... (TRUE and Yes 1, FALSE and No 0), or end the name "
            "with $ to keep them as texts");
    return;
  }
  plan.kind = ColumnKind::Coded;
  codeTexts(j);
}

// Numbers that a double cannot hold, and with 4-byte values those that a
// float cannot hold.
void TableConverter::checkRange(std::size_t j) {
  // setOutOfRange stores infinity for a number too large and 0 for one too small, so the stored
  // number tells the two messages apart.
  const int column = place(j);
  for (std::size_t r = 0; r < table_.rowCount(); ++r) {
    const CellKind kind = table_.kind(r, j);
    const double number = table_.number(r, j);
    if (kind == CellKind::OutOfRange && number != 0.0) {
      problem(table_.lineOf(r), column, quoted(table_.text(r, j)) + " is out of range",
              "a number is at most about 1.8E308 in size; write a smaller one, or an empty cell, NA or . for a "
              "missing value");
    } else if (kind == CellKind::OutOfRange) {
      problem(table_.lineOf(r), column, quoted(table_.text(r, j)) + " is out of range",
              "a number other than 0 is at least about 4.9E-324 in size; write 0, or a larger number");
    } else if (kind == CellKind::Number && options_.fourByte &&
               std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
      problem(table_.lineOf(r), column, quoted(table_.text(r, j)) + " is too large for 4-byte values",
              "leave out --float to keep 8-byte values");
    }
  }
}

// A number equal to the missing-value code of .SYS files (or, with 4-byte
// values, one that rounds to its 4-byte code) is read back as missing: the
// user is told, once per column, where it first is and how often it comes.
void TableConverter::warnOfMissingCodes(std::size_t j) {
  std::optional<std::size_t> first;
  std::size_t count = 0;
  for (std::size_t r = 0; r < table_.rowCount(); ++r) {
    if (table_.kind(r, j) != CellKind::Number) continue;
    const double number = table_.number(r, j);
    // The cast to float is made only within float's range, where the conversion is defined.
    const bool missing = number == kMissingValue ||
                         (options_.fourByte && std::fabs(number) <= std::numeric_limits<float>::max() &&
                          std::bit_cast<std::uint32_t>(static_cast<float>(number)) == kSysMissingFloatBits);
    if (!missing) continue;
    if (!first) first = r;
    ++count;
  }
  if (!first) return;
  std::string message = quoted(table_.text(*first, j)) +
                        (table_.number(*first, j) == kMissingValue
                             ? " equals the missing-value code of .SYS files (-1E36): it becomes a missing value"
                             : " rounds in 4 bytes to the missing-value code of .SYS files (-1E36): it becomes a "
                               "missing value");
  // The count includes the first value: with 3 such values the message says "so do 2 more values".
  if (count == 2) message += ", and so does 1 more value of " + quoted(table_.columns[j].name);
  if (count > 2) {
    message += ", and so do " + std::to_string(count - 1) + " more values of " + quoted(table_.columns[j].name);
  }
  report_.warnings.push_back({table_.lineOf(*first), place(j), message, ""});
}

// The texts of a column in sorted (byte) order take the codes 1, 2, ...; a
// column of logical texts only takes 1 and 0. The legend lists the codes in
// their order.
void TableConverter::codeTexts(std::size_t j) {
  // `seen` is indexed by text number over the whole table's pool, so each distinct text of the
  // column is collected once, in first-met order.
  ColumnPlan& plan = plans_[j];
  std::vector<bool> seen(table_.textCount(), false);
  std::vector<std::size_t> texts;
  for (std::size_t r = 0; r < table_.rowCount(); ++r) {
    if (table_.kind(r, j) != CellKind::Text) continue;
    const std::size_t text = table_.textNumber(r, j);
    if (seen[text]) continue;
    seen[text] = true;
    texts.push_back(text);
  }
  // Either every text is logical and takes 1 or 0, or none of them is. "Yes" and "No" give 1 and
  // 0, while "Yes" and "Maybe" are both coded by their sort order.
  const bool logical = std::all_of(texts.begin(), texts.end(),
                                   [&](std::size_t text) { return logicalCode(table_.textOf(text)).has_value(); });
  // The texts are compared by their characters, so capitals sort before small letters: "Zebra"
  // comes before "apple".
  std::sort(texts.begin(), texts.end(),
            [&](std::size_t a, std::size_t b) { return table_.textOf(a) < table_.textOf(b); });
  std::vector<std::pair<double, std::size_t>> coded;
  for (const std::size_t text : texts) {
    // Texts "b", "a", "c" sort to a, b, c and take 1, 2, 3.
    const double code = logical ? *logicalCode(table_.textOf(text)) : static_cast<double>(coded.size() + 1);
    plan.codes.emplace(text, code);
    coded.emplace_back(code, text);
  }
  // Sorted already, but for the logical codes.
  std::stable_sort(coded.begin(), coded.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [code, text] : coded) items.emplace_back(formatCsvNumber(code, false), table_.textOf(text));
  addLegend(j, items);
}

// The values of a column take the codes 1, 2, ... in the order of its
// levels: a text the code of the level written exactly as it is, a number
// the code of the level of its value. Each value not among the levels is
// one problem, at its first row; a level that no row has keeps its code,
// as R keeps the codes of a factor's unused levels.
void TableConverter::codeByLevels(std::size_t j) {
  ColumnPlan& plan = plans_[j];
  const std::vector<std::string>& levels = plan.levels->levels;
  // emplace keeps the first entry, so a level listed twice keeps the code of its first listing.
  std::unordered_map<std::string_view, double> byText;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const auto code = static_cast<double>(k + 1);
    byText.emplace(levels[k], code);
    if (const std::optional<double> number = parseCsvNumber(levels[k])) plan.numberCodes.emplace(*number, code);
  }
  std::vector<bool> used(levels.size(), false);
  struct Unmatched {
    std::size_t row = 0;
    std::size_t count = 0;
  };
  std::unordered_map<std::size_t, Unmatched> unmatchedTexts;
  std::map<double, Unmatched> unmatchedNumbers;
  // Keeps the first row of each unmatched value and how many rows have it, which gives one problem
  // per value.
  const auto unmatched = [](Unmatched& value, std::size_t r) {
    if (value.count++ == 0) value.row = r;
  };
  for (std::size_t r = 0; r < table_.rowCount(); ++r) {
    const CellKind kind = table_.kind(r, j);
    if (kind == CellKind::Text) {
      const std::size_t text = table_.textNumber(r, j);
      // A text already coded on an earlier row needs no lookup, because all rows with the same
      // text share its text number.
      if (plan.codes.contains(text)) continue;
      const auto level = byText.find(table_.textOf(text));
      if (level == byText.end()) {
        unmatched(unmatchedTexts[text], r);
      } else {
        plan.codes.emplace(text, level->second);
        used[static_cast<std::size_t>(level->second) - 1] = true;
      }
    } else if (kind == CellKind::Number) {
      // Numbers match by value: cells "2" and "2.0" both find the level "2".
      const auto level = plan.numberCodes.find(table_.number(r, j));
      if (level == plan.numberCodes.end()) {
        unmatched(unmatchedNumbers[table_.number(r, j)], r);
      } else {
        used[static_cast<std::size_t>(level->second) - 1] = true;
      }
    }
  }
  const auto report = [&](const Unmatched& value) {
    std::string message = quoted(table_.text(value.row, j)) + " is not among the levels of --levels " +
                          plan.levels->column;
    if (value.count == 2) message += ", here and in 1 more row";
    if (value.count > 2) message += ", here and in " + std::to_string(value.count - 1) + " more rows";
    problem(table_.lineOf(value.row), place(j), message,
            "--levels lists every value of the column, written as in the file (capitals and blanks count)");
  };
  // The problems come out in map order, but run sorts all problems by line and column.
  for (const auto& [text, value] : unmatchedTexts) report(value);
  for (const auto& [number, value] : unmatchedNumbers) report(value);
  std::string unused;
  std::vector<std::pair<std::string, std::string>> items;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const std::string code = std::to_string(k + 1);
    // A level listed twice has its problem already.
    const std::optional<double> number = parseCsvNumber(levels[k]);
    // Only a level's first listing is checked for use. With levels "a", "b", "a", the third maps
    // to code 1, not 3, and is not named as unused.
    const bool first = byText.at(levels[k]) == static_cast<double>(k + 1) &&
                       (!number || plan.numberCodes.at(*number) == static_cast<double>(k + 1));
    if (!used[k] && first && !isMissingCell(levels[k])) {
      unused += (unused.empty() ? "" : ", ") + quoted(levels[k]) + " (code " + code + ")";
    }
    items.emplace_back(code, levels[k]);
  }
  if (!unused.empty()) report_.notes.push_back("--levels " + plan.levels->column + ": no row has " + unused);
  addLegend(j, items);
}

// R's write.csv keeps a factor's texts but not the order of its levels:
// the columns coded by the rule of --code-text are named, with the way to
// give that order. The matched sets and the case status are left out,
// whose order of codes means nothing to the fit.
void TableConverter::noteOrderOfR() {
  // The note is made only for tables that the source marks with rowNamesLeftOut.
  if (!table_.rowNamesLeftOut) return;
  const int set = options_.matchedSet.empty() ? -1 : findColumn(table_, options_.matchedSet);
  const int status = options_.caseVariable.empty() ? -1 : findColumn(table_, options_.caseVariable);
  std::vector<std::string> names;
  for (std::size_t j = 0; j < plans_.size(); ++j) {
    const ColumnPlan& plan = plans_[j];
    if (plan.kind != ColumnKind::Coded || plan.levels != nullptr || !plan.named) continue;
    if (static_cast<int>(j) == set || static_cast<int>(j) == status) continue;
    names.push_back(plainVariableName(plan.name));
  }
  if (names.empty()) return;
  report_.notes.push_back(listedNames(names) + (names.size() == 1 ? " was" : " were") +
                          " coded by --code-text (see the legend), not in R's order of levels, which a CSV file does "
                          "not keep: --levels gives that order");
}

// The labels of numeric values go into the legend with their codes.
void TableConverter::addLabelLegend(std::size_t j) {
  // The labels are copied to be sorted by value; the stable sort keeps equal values in their given
  // order.
  std::vector<ValueLabel> labels = table_.columns[j].valueLabels;
  std::stable_sort(labels.begin(), labels.end(), [](const ValueLabel& a, const ValueLabel& b) { return a.value < b.value; });
  std::vector<std::pair<std::string, std::string>> items;
  for (const ValueLabel& label : labels) items.emplace_back(formatCsvNumber(label.value, false), label.label);
  addLegend(j, items);
}

void TableConverter::addLegend(std::size_t j, const std::vector<std::pair<std::string, std::string>>& items) {
  // An unnamed column gets no legend, because it has no variable name to list it under.
  if (items.empty() || !plans_[j].named) return;
  const std::string name = plainVariableName(plans_[j].name);
  std::vector<std::string> entries;
  std::string line = name + ":";
  for (std::size_t k = 0; k < items.size(); ++k) {
    entries.push_back(items[k].first + " = " + items[k].second);
    line += (k == 0 ? " " : ", ") + entries.back();
  }
  report_.legend.push_back(line);
  legendItems_.emplace_back(name, entries);
}

// The number the file gets for a cell. A missing cell gives kMissingValue. A text gives its code,
// or kNoCode when it has none. A number gives its level's code when the column has levels, and
// itself otherwise. An out-of-range cell gives its stored infinity or 0.
double TableConverter::valueOf(std::size_t r, std::size_t j) const {
  const ColumnPlan& plan = plans_[j];
  switch (table_.kind(r, j)) {
    case CellKind::Missing:
      return kMissingValue;
    case CellKind::Text: {
      const auto code = plan.codes.find(table_.textNumber(r, j));
      return code == plan.codes.end() ? kNoCode : code->second;
    }
    case CellKind::Number: {
      if (plan.levels == nullptr) return table_.number(r, j);
      const auto code = plan.numberCodes.find(table_.number(r, j));
      return code == plan.numberCodes.end() ? kNoCode : code->second;
    }
    default:
      return table_.number(r, j);
  }
}

// Whether the cell holds a value the file can take: a number in range, or
// a value with its code (a missing value is one).
bool TableConverter::hasValue(std::size_t r, std::size_t j) const {
  // An out-of-range cell and a cell whose value is kNoCode are both refused; a missing cell counts
  // as having a value.
  return table_.kind(r, j) != CellKind::OutOfRange && !std::isnan(valueOf(r, j));
}

// The rows of each set must be told apart as cases and controls by two
// values of the case column; any other value, or none, is a problem.
void TableConverter::checkMatchedSets() {
  // Each row must be a case, by the --case value, or a control, and all controls must share one
  // value.
  if (options_.matchedSet.empty()) return;
  setColumn_ = findColumn(table_, options_.matchedSet);
  if (setColumn_ < 0) {
    problem(0, 0, "--matched " + options_.matchedSet + ": no column is named " + quoted(options_.matchedSet),
            "the name is written as in the first row of the file");
  }
  if (options_.caseVariable.empty()) {
    problem(0, 0, "--matched needs --case", "give --case NAME, or --case NAME=VALUE when the cases are not 1");
  } else {
    caseColumn_ = findColumn(table_, options_.caseVariable);
    if (caseColumn_ < 0) {
      problem(0, 0, "--case " + options_.caseVariable + ": no column is named " + quoted(options_.caseVariable),
              "the name is written as in the first row of the file");
    }
  }
  // Without both columns nothing can be checked; the missing column already has its problem.
  if (setColumn_ < 0 || caseColumn_ < 0) return;
  const auto setJ = static_cast<std::size_t>(setColumn_);
  const auto caseJ = static_cast<std::size_t>(caseColumn_);
  for (const std::size_t j : {setJ, caseJ}) {
    // Only numbers or codes can be compared, so a column kept as text stops the check.
    if (plans_[j].kind == ColumnKind::Text) {
      problem(table_.namesLine, place(j), "column " + quoted(table_.columns[j].name) + " holds texts",
              "matched sets and case status must be numbers or coded texts: give --code-text, without a $ at the "
              "end of the name");
      return;
    }
  }
  const std::optional<double> caseNumber = parseCsvNumber(options_.caseValue);
  // A case column with levels: the cases have the code of the level that
  // the value of --case names, or else that value as a code.
  std::optional<double> caseCode = caseNumber;
  if (const ColumnLevels* levels = plans_[caseJ].levels) {
    for (std::size_t k = 0; k < levels->levels.size(); ++k) {
      const std::optional<double> number = parseCsvNumber(levels->levels[k]);
      // Levels "ctrl", "case" with --case STATUS=case give code 2. Levels "0", "1" with value
      // "1.0" match by number and also give code 2.
      if (levels->levels[k] == options_.caseValue || (number && caseNumber && *number == *caseNumber)) {
        caseCode = static_cast<double>(k + 1);
        break;
      }
    }
  }
  // A row counts as a case by its level code, or by its text or that text's code in a coded
  // column, or otherwise by its number.
  const auto isCaseRow = [&](std::size_t r) {
    if (plans_[caseJ].levels != nullptr) return caseCode && valueOf(r, caseJ) == *caseCode;
    if (plans_[caseJ].kind == ColumnKind::Coded) {
      const std::size_t text = table_.textNumber(r, caseJ);
      return table_.textOf(text) == options_.caseValue || (caseNumber && plans_[caseJ].codes.at(text) == *caseNumber);
    }
    return caseNumber && table_.number(r, caseJ) == *caseNumber;
  };
  const std::string caseName = table_.columns[caseJ].name;
  std::optional<std::size_t> firstControl;
  bool anyCase = false;
  // Rows whose set or status is a text among numbers have their problem
  // already; no row is known to be a case or a control then.
  std::size_t unusable = 0;
  // Third values mean nothing when no row is a case: the --case is wrong.
  std::vector<ConversionError> thirdValues;
  isCase_.assign(table_.rowCount(), false);
  for (std::size_t r = 0; r < table_.rowCount(); ++r) {
    const CellKind set = table_.kind(r, setJ);
    const CellKind status = table_.kind(r, caseJ);
    const bool setUsable = hasValue(r, setJ);
    const bool statusUsable = hasValue(r, caseJ);
    // A missing set is reported, but the status is still checked in the same row.
    if (set == CellKind::Missing) {
      problem(table_.lineOf(r), place(setJ), "the matched set is missing",
              "every row needs the value of its matched set in " + quoted(table_.columns[setJ].name) +
                  "; give it, or delete the row");
    }
    if (status == CellKind::Missing) {
      problem(table_.lineOf(r), place(caseJ), "the case status is missing",
              "every row needs " + quoted(caseName) + ": " + options_.caseValue + " for a case, another value for "
              "a control");
      // A row with no status is neither a case nor a control, and it is not counted as unusable.
      continue;
    }
    if (!setUsable || !statusUsable) {
      ++unusable;
      continue;
    }
    if (isCaseRow(r)) {
      isCase_[r] = true;
      anyCase = true;
      continue;
    }
    // The first control found fixes the value that every later control must share.
    if (!firstControl) {
      firstControl = r;
      continue;
    }
    // Third values are compared by valueOf, so texts compare by their codes. They are kept aside
    // until it is known whether any row is a case.
    if (valueOf(r, caseJ) != valueOf(*firstControl, caseJ)) {
      thirdValues.push_back(
          {table_.lineOf(r), place(caseJ),
           quoted(caseName) + " is " + quoted(table_.text(r, caseJ)) + ", a third value: the cases have " +
               quoted(options_.caseValue) + " and the controls " + quoted(table_.text(*firstControl, caseJ)),
           "the case status takes two values; --case " + caseName + "=VALUE names the value of the cases"});
    }
  }
  // With no case row the third values are dropped. The --case value is blamed only when no row was
  // unusable, since unusable rows have their own problems.
  if (anyCase) {
    report_.problems.insert(report_.problems.end(), thirdValues.begin(), thirdValues.end());
  } else if (unusable == 0) {
    problem(0, 0, "--case " + options_.caseVariable + ": no row has " + quoted(caseName) + " equal to " +
                      quoted(options_.caseValue),
            "give --case " + caseName + "=VALUE with the value that marks the cases");
  }
}

// The rows in file order (no row numbers), or with --matched each set
// together in the order the sets are first met, its cases first, each
// group in file order.
std::vector<RowIndex> TableConverter::rowOrder() {
  // An empty order means file order, to write.
  if (setColumn_ < 0) return {};
  const auto setJ = static_cast<std::size_t>(setColumn_);
  const std::size_t rows = table_.rowCount();
  // The rows by their set, each set's rows in file order: the first of them
  // stands for the set, and is where the set comes in the output.
  std::vector<RowIndex> order(rows);
  std::vector<double> setOf(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    order[r] = static_cast<RowIndex>(r);
    setOf[r] = valueOf(r, setJ);
  }
  // The stable sort groups rows with equal set values and keeps each group in file order, so the
  // group's first row is the set's first row in the file.
  std::stable_sort(order.begin(), order.end(), [&](RowIndex a, RowIndex b) { return setOf[a] < setOf[b]; });
  std::vector<RowIndex> firstOfSet(rows);
  std::size_t sets = 0;
  int broughtTogether = 0;
  int casesPutFirst = 0;
  for (std::size_t begin = 0; begin < rows;) {
    std::size_t end = begin + 1;
    while (end < rows && setOf[order[end]] == setOf[order[begin]]) ++end;
    bool controlMet = false;
    bool caseAfterControl = false;
    for (std::size_t k = begin; k < end; ++k) {
      firstOfSet[order[k]] = order[begin];
      // Marks a set where a case comes after a control in file order, so that its cases must be
      // moved up.
      caseAfterControl = caseAfterControl || (controlMet && isCase_[order[k]]);
      controlMet = controlMet || !isCase_[order[k]];
    }
    // Within a group the row numbers are ascending, so the set lies together exactly when the last
    // row minus the first, plus 1, equals its size: rows 3, 4, 5 give 3, while rows 3, 4, 9 give
    // 7.
    if (order[end - 1] - order[begin] + 1 != end - begin) {
      ++broughtTogether;
    } else if (caseAfterControl) {
      ++casesPutFirst;
    }
    ++sets;
    begin = end;
  }
  // Swapping with an empty vector frees setOf's memory before the sort.
  std::vector<double>().swap(setOf);
  const std::string set = quoted(table_.columns[setJ].name);
  // When no set needed moving, the empty order keeps the rows as they stand.
  if (broughtTogether == 0 && casesPutFirst == 0) {
    report_.notes.push_back("the records of each matched set of " + set + " were together, cases first; their order "
                            "is kept");
    return {};
  }
  std::sort(order.begin(), order.end(), [&](RowIndex a, RowIndex b) {
    if (firstOfSet[a] != firstOfSet[b]) return firstOfSet[a] < firstOfSet[b];
    // When one row is a case and the other is not, the case sorts first.
    if (isCase_[a] != isCase_[b]) return static_cast<bool>(isCase_[a]);
    return a < b;
  });
  std::string note = "sorted by matched set " + set + ", cases first: " + std::to_string(broughtTogether) + " of the " +
                     std::to_string(sets) + " sets had to be brought together";
  if (casesPutFirst > 0) note += ", and " + std::to_string(casesPutFirst) + " more had their cases put first";
  report_.notes.push_back(note);
  return order;
}

// The user's comments, then the legend, each entry whole on one line where
// it fits; a variable's line that is full goes on under its name.
std::vector<std::string> TableConverter::commentLines() {
  const auto nameCount = static_cast<int>(table_.columns.size());
  // readSysHeader refuses a comment header whose variable count plus file type passes
  // kMaxCommentHeaderSum, so comments are possible only below that.
  const bool fits = nameCount + kSysRectangularFile <= kMaxCommentHeaderSum;
  std::vector<std::string> lines;
  if (!options_.comments.empty() && !fits) {
    problem(0, 0,
            "comments need a file of at most " + std::to_string(kMaxCommentHeaderSum - kSysRectangularFile) +
                " variables (readers refuse the comment block of a larger one); this file has " +
                std::to_string(nameCount),
            "leave out --comment");
  }
  for (const std::string& comment : options_.comments) {
    if (comment.size() > static_cast<std::size_t>(kSysCommentLength)) {
      problem(0, 0, "comment " + quoted(comment) + " is longer than " + std::to_string(kSysCommentLength) + " characters",
              "split it into several --comment options");
    } else if (comment.starts_with(kSysCommentEnd)) {
      problem(0, 0, "comment " + quoted(comment) + " begins with '" + kSysCommentEnd + "', which would end the comments early",
              "begin it with another character");
    }
    // A comment with a problem is still kept; the problem itself stops the file from being
    // written.
    lines.push_back(comment);
  }
  if (legendItems_.empty()) return lines;
  if (!fits) {
    report_.notes.push_back("the legend is not written into the file: comment lines need a file of at most " +
                            std::to_string(kMaxCommentHeaderSum - kSysRectangularFile) + " variables");
    return lines;
  }
  const auto width = static_cast<std::size_t>(kSysCommentLength);
  for (const auto& [name, entries] : legendItems_) {
    std::string line = name + ":";
    bool empty = true;
    for (const std::string& entry : entries) {
      // An entry that would push the line past 72 characters starts a new line under the
      // variable's name, as in "SEX: 1 = F, 2 = M". The first entry of a line is never moved, so
      // an overlong one is cut at 72 characters.
      if (!empty && line.size() + 2 + entry.size() > width) {
        lines.push_back(line.substr(0, width));
        line = name + ":";
        empty = true;
      }
      line += (empty ? " " : ", ") + entry;
      empty = false;
    }
    lines.push_back(line.substr(0, width));
  }
  return lines;
}

// The cases go to `out` as they are made.
void TableConverter::write(const std::vector<RowIndex>& order, const std::vector<std::string>& comments,
                           ByteSink& out) {
  VariableDirectory directory;
  directory.variableCount = static_cast<std::int16_t>(table_.columns.size());
  directory.fileType = kSysRectangularFile;
  // Precision 1 gives 4-byte values and precision 2 gives 8-byte values, as hasEightByteValues
  // reads them.
  directory.precision = options_.fourByte ? kSysFourBytePrecision : kSysEightBytePrecision;
  for (std::size_t j = 0; j < table_.columns.size(); ++j) directory.names.at(j) = plans_[j].name;
  countVariableKinds(directory);
  // The views refer to the strings in `comments`, which stay alive for the whole call.
  const std::vector<std::string_view> commentViews(comments.begin(), comments.end());

  UnformattedRecordWriter writer(out);
  writeSysHead(writer, directory, commentViews);
  // One buffer is reused for every case; each case overwrites every slot of its own columns before
  // it is written.
  std::array<double, kMaxVariables> values{};
  CharacterValues characterValues{};
  const auto writeCase = [&](std::size_t r) {
    for (std::size_t j = 0; j < table_.columns.size(); ++j) {
      if (plans_[j].kind == ColumnKind::Text) {
        VariableName& text = characterValues.at(j);
        text.fill(' ');
        // At most 12 characters are copied over blanks; longer texts are problems already, so the
        // file is never written with them.
        table_.text(r, j).copy(text.data(), text.size());
      } else {
        values.at(j) = valueOf(r, j);
      }
    }
    writeSysCase(writer, directory, values, characterValues);
  };
  if (order.empty()) {
    for (std::size_t r = 0; r < table_.rowCount(); ++r) writeCase(r);
  } else {
    for (const RowIndex r : order) writeCase(r);
  }
  // finish writes the end mark, without which a reader takes the file as cut short.
  writer.finish();
  out.flush();
}

bool TableConverter::run(ByteSink& out) {
  const auto columns = static_cast<int>(table_.columns.size());
  // The problem points at the first column beyond kMaxVariables.
  if (columns > kMaxVariables) {
    problem(table_.namesLine, table_.columns[static_cast<std::size_t>(kMaxVariables)].place,
            "more than " + std::to_string(kMaxVariables) + " columns; a data file holds at most " +
                std::to_string(kMaxVariables) + " variables",
            "leave out the columns the analysis does not need");
  } else if (columns == 0) {
    problem(table_.namesLine, 0, "there are no variables", "");
  } else {
    takeRenames();
    takeLevels();
    chooseNames();
    chooseKinds();
    checkMatchedSets();
  }
  // Comment lines are checked even after earlier problems, so their problems are listed with the
  // rest.
  const std::vector<std::string> comments = commentLines();
  // The problems are sorted by line, then column; the stable sort keeps the order of problems at
  // the same place.
  std::stable_sort(report_.problems.begin(), report_.problems.end(),
                   [](const ConversionError& a, const ConversionError& b) {
                     return a.line != b.line ? a.line < b.line : a.column < b.column;
                   });
  if (!report_.problems.empty()) return false;
  // rowOrder runs only without problems, because it relies on isCase_ and on the set values having
  // codes.
  write(rowOrder(), comments, out);
  return true;
}

}  // namespace

void SourceTable::reserveRows(std::size_t rows) {
  columns_.resize(columns.size());
  lines_.reserve(rows);
  for (ColumnValues& values : columns_) {
    values.numbers.reserve(rows);
    values.kinds.reserve(rows);
  }
}

// Each cell starts as a missing value, so a cell the reader never sets stays missing.
std::size_t SourceTable::addRow(int line) {
  columns_.resize(columns.size());
  lines_.push_back(line);
  for (ColumnValues& values : columns_) {
    values.numbers.push_back(0.0);
    values.kinds.push_back(CellKind::Missing);
  }
  return lines_.size() - 1;
}

void SourceTable::setNumber(std::size_t row, std::size_t column, double value) {
  columns_[column].numbers[row] = value;
  columns_[column].kinds[row] = CellKind::Number;
}

// Each distinct text gets the next number in first-met order, and that number is stored in the
// cell's number slot.
void SourceTable::setText(std::size_t row, std::size_t column, std::string_view text) {
  auto found = textNumbers_.find(text);
  if (found == textNumbers_.end()) {
    found = textNumbers_.emplace(std::string(text), texts_.size()).first;
    texts_.push_back(&found->first);
  }
  columns_[column].numbers[row] = static_cast<double>(found->second);
  columns_[column].kinds[row] = CellKind::Text;
}

void SourceTable::setOutOfRange(std::size_t row, std::size_t column, bool tooLarge) {
  // checkRange tells the cases apart by this value: infinity for a number too large, 0 for one too
  // small.
  columns_[column].numbers[row] = tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
  columns_[column].kinds[row] = CellKind::OutOfRange;
}

std::string SourceTable::text(std::size_t row, std::size_t column) const {
  const CellKind kind = this->kind(row, column);
  if (kind == CellKind::Text) return textOf(textNumber(row, column));
  // A cell that is not text is shown as its source spelling when spelling_ is set. Otherwise a
  // number is formatted and a missing cell gives an empty string.
  if (spelling_) return spelling_(row, column);
  return kind == CellKind::Number ? formatCsvNumber(number(row, column), false) : std::string();
}

// An exact match wins; failing that, a match without regard to capitals counts only when it is
// unique. With columns "Age" and "AGE", "Age" gives 0 and "age" gives -1.
int findColumn(const SourceTable& table, const std::string& name) {
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    if (table.columns[j].name == name) return static_cast<int>(j);
  }
  int found = -1;
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    if (inCapitals(table.columns[j].name) != inCapitals(name)) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(j);
  }
  return found;
}

bool convertTableToSys(const SourceTable& table, const ConversionOptions& options, ByteSink& out,
                       ConversionReport& report) {
  TableConverter converter(table, options, report);
  return converter.run(out);
}

}  // namespace pellucida
