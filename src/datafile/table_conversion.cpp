#include "datafile/table_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "datafile/csv_conversion.h"
#include "datafile/sys_file_writer.h"
#include "datafile/sys_layout.h"
#include "datafile/variable_directory.h"
#include "datafile/variable_name.h"
#include "platform/character_class.h"
#include "program_limits.h"

namespace pellucida {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string inCapitals(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperCaseChar(c);
  return upper;
}

std::string nameRuleHint(const std::string& sourceName) {
  return "a name begins with a letter and has at most " + std::to_string(kMaxBaseNameLength) +
         " letters, digits or _: give --rename " + sourceName + "=NEW, or --shorten";
}

// The logical texts, which take the codes 1 and 0 instead of the order in
// which they are met.
std::optional<double> logicalCode(std::string_view text) {
  const std::string upper = inCapitals(text);
  if (upper == "TRUE" || upper == "YES") return 1.0;
  if (upper == "FALSE" || upper == "NO") return 0.0;
  return std::nullopt;
}

enum class ColumnKind : std::uint8_t { Numeric, Text, Coded };

struct ColumnPlan {
  std::optional<std::string> renamedTo;
  VariableName name{};
  bool named = false;
  ColumnKind kind = ColumnKind::Numeric;
  std::map<std::string, double> codes;  // of a coded column
};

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
  void chooseNames();
  std::string shortenedName(std::size_t j, const std::vector<VariableName>& taken) const;
  void chooseKinds();
  void chooseKind(std::size_t j);
  void codeTexts(std::size_t j);
  void addLabelLegend(std::size_t j);
  void addLegend(std::size_t j, const std::vector<std::pair<std::string, std::string>>& items);
  void checkMatchedSets();
  std::vector<std::size_t> rowOrder();
  std::vector<std::string> commentLines();
  double valueOf(const TableCell& cell, std::size_t j) const;
  void write(const std::vector<std::size_t>& order, const std::vector<std::string>& comments, ByteSink& out);

  const SourceTable& table_;
  const ConversionOptions& options_;
  ConversionReport& report_;
  std::vector<ColumnPlan> plans_;
  int setColumn_ = -1;
  int caseColumn_ = -1;
  // Per row: whether it is a case (filled by checkMatchedSets).
  std::vector<bool> isCase_;
  // The legend by variable, kept for the comment lines.
  std::vector<std::pair<std::string, std::vector<std::string>>> legendItems_;
};

void TableConverter::takeRenames() {
  for (const Rename& rename : options_.renames) {
    const std::string option = "--rename " + rename.from + "=" + rename.to;
    const int j = findColumn(table_, rename.from);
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

void TableConverter::chooseNames() {
  std::vector<VariableName> taken;
  std::vector<std::size_t> toShorten;
  for (std::size_t j = 0; j < table_.columns.size(); ++j) {
    const TableColumn& column = table_.columns[j];
    ColumnPlan& plan = plans_[j];
    std::string name = plan.renamedTo.value_or(column.name);
    if (column.strings && !options_.codeText && !name.ends_with(kCharacterMark)) name.push_back(kCharacterMark);
    const std::optional<VariableName> laidOut = dataFileVariableName(name);
    if (!laidOut) {
      if (plan.renamedTo) {
        problem(table_.namesLine, column.place,
                "--rename " + column.name + "=" + *plan.renamedTo + ": " + quoted(name) + " is not a legal variable name",
                nameRuleHint(column.name));
      } else if (options_.shorten) {
        toShorten.push_back(j);
      } else {
        problem(table_.namesLine, column.place, quoted(name) + " is not a legal variable name",
                nameRuleHint(column.name));
      }
      continue;
    }
    const auto same = std::find(taken.begin(), taken.end(), *laidOut);
    if (same != taken.end()) {
      if (options_.shorten && !plan.renamedTo) {
        toShorten.push_back(j);
        continue;
      }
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
  for (std::size_t j = 0; j < table_.columns.size(); ++j) {
    if (!plans_[j].named) continue;
    const std::string now = plainVariableName(plans_[j].name);
    if (now != inCapitals(table_.columns[j].name)) report_.nameChanges.push_back({table_.columns[j].name, now});
  }
}

// The name made of the letters, digits and _ of the source name, cut to
// the longest base name, and numbered at its end when it is taken.
std::string TableConverter::shortenedName(std::size_t j, const std::vector<VariableName>& taken) const {
  const TableColumn& column = table_.columns[j];
  const bool text = column.name.ends_with(kCharacterMark) || (column.strings && !options_.codeText);
  std::string base;
  for (const char c : inCapitals(column.name)) {
    if (isNameCharacter(c)) base.push_back(c);
  }
  if (base.empty()) base = "V" + std::to_string(column.place);
  if (!isUpperLetter(base.front())) base.insert(base.begin(), 'V');
  const auto longest = static_cast<std::size_t>(kMaxBaseNameLength);
  const auto free = [&](const std::string& candidate) {
    const std::optional<VariableName> laidOut = dataFileVariableName(candidate);
    return laidOut && std::find(taken.begin(), taken.end(), *laidOut) == taken.end();
  };
  const std::string suffix = text ? std::string(1, kCharacterMark) : std::string();
  std::string candidate = base.substr(0, longest) + suffix;
  for (int number = 1; !free(candidate); ++number) {
    const std::string digits = std::to_string(number);
    candidate = base.substr(0, longest - digits.size()) + digits + suffix;
  }
  return candidate;
}

void TableConverter::chooseKinds() {
  for (std::size_t j = 0; j < table_.columns.size(); ++j) chooseKind(j);
}

void TableConverter::chooseKind(std::size_t j) {
  const TableColumn& column = table_.columns[j];
  ColumnPlan& plan = plans_[j];
  const std::string name = plan.renamedTo.value_or(column.name);
  if (name.ends_with(kCharacterMark) || (column.strings && !options_.codeText)) {
    plan.kind = ColumnKind::Text;
    for (const TableRow& row : table_.rows) {
      const std::string& text = row.cells[j].text;
      if (text.size() > static_cast<std::size_t>(kWordLength)) {
        problem(row.line, column.place,
                "the text " + quoted(text) + " is longer than " + std::to_string(kWordLength) + " characters",
                "shorten it, or take the $ from the name and give --code-text to code the texts as numbers");
      }
    }
    return;
  }
  int numbers = 0;
  const TableRow* firstText = nullptr;
  for (const TableRow& row : table_.rows) {
    const TableCell& cell = row.cells[j];
    if (cell.kind == CellKind::Number) ++numbers;
    if (cell.kind == CellKind::Text && firstText == nullptr) firstText = &row;
  }
  if (firstText == nullptr) {
    plan.kind = ColumnKind::Numeric;
    addLabelLegend(j);
    if (!options_.fourByte) return;
    for (const TableRow& row : table_.rows) {
      const TableCell& cell = row.cells[j];
      if (cell.kind == CellKind::Number && std::fabs(cell.number) > static_cast<double>(std::numeric_limits<float>::max())) {
        problem(row.line, column.place, quoted(cell.text) + " is too large for 4-byte values",
                "leave out --float to keep 8-byte values");
      }
    }
    return;
  }
  if (numbers > 0 && !column.strings) {
    // Texts among numbers are mistakes in the numbers, not codes.
    for (const TableRow& row : table_.rows) {
      const TableCell& cell = row.cells[j];
      if (cell.kind != CellKind::Text) continue;
      problem(row.line, column.place, quoted(cell.text) + " is not a number",
              "the other values of this column are numbers; write a number, or an empty cell, NA or . for a "
              "missing value");
    }
    return;
  }
  if (!options_.codeText) {
    const std::string text = firstText->cells[j].text;
    problem(firstText->line, column.place,
            "column " + quoted(column.name) + " holds texts, such as " + quoted(text) + ", not numbers",
            "give --code-text to code the texts 1, 2, ... (TRUE and Yes 1, FALSE and No 0), or end the name "
            "with $ to keep them as texts");
    return;
  }
  plan.kind = ColumnKind::Coded;
  codeTexts(j);
}

// Codes 1, 2, ... in the order first met; a column of logical texts only
// takes 1 and 0.
void TableConverter::codeTexts(std::size_t j) {
  ColumnPlan& plan = plans_[j];
  bool logical = true;
  for (const TableRow& row : table_.rows) {
    const TableCell& cell = row.cells[j];
    if (cell.kind == CellKind::Text && !logicalCode(cell.text)) logical = false;
  }
  std::vector<std::pair<std::string, std::string>> items;
  for (const TableRow& row : table_.rows) {
    const TableCell& cell = row.cells[j];
    if (cell.kind == CellKind::Missing || plan.codes.contains(cell.text)) continue;
    const double code = logical ? *logicalCode(cell.text) : static_cast<double>(plan.codes.size() + 1);
    plan.codes.emplace(cell.text, code);
    items.emplace_back(formatCsvNumber(code, false), cell.text);
  }
  addLegend(j, items);
}

// The labels of numeric values go into the legend with their codes.
void TableConverter::addLabelLegend(std::size_t j) {
  std::vector<ValueLabel> labels = table_.columns[j].valueLabels;
  std::stable_sort(labels.begin(), labels.end(), [](const ValueLabel& a, const ValueLabel& b) { return a.value < b.value; });
  std::vector<std::pair<std::string, std::string>> items;
  for (const ValueLabel& label : labels) items.emplace_back(formatCsvNumber(label.value, false), label.label);
  addLegend(j, items);
}

void TableConverter::addLegend(std::size_t j, const std::vector<std::pair<std::string, std::string>>& items) {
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

double TableConverter::valueOf(const TableCell& cell, std::size_t j) const {
  if (cell.kind == CellKind::Missing) return kMissingValue;
  if (plans_[j].kind == ColumnKind::Coded) return plans_[j].codes.at(cell.text);
  return cell.number;
}

// The rows of each set must be told apart as cases and controls by two
// values of the case column; any other value, or none, is a problem.
void TableConverter::checkMatchedSets() {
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
  if (setColumn_ < 0 || caseColumn_ < 0) return;
  const auto setJ = static_cast<std::size_t>(setColumn_);
  const auto caseJ = static_cast<std::size_t>(caseColumn_);
  for (const std::size_t j : {setJ, caseJ}) {
    if (plans_[j].kind == ColumnKind::Text) {
      problem(table_.namesLine, place(j), "column " + quoted(table_.columns[j].name) + " holds texts",
              "matched sets and case status must be numbers or coded texts: give --code-text, without a $ at the "
              "end of the name");
      return;
    }
  }
  const std::optional<double> caseNumber = parseCsvNumber(options_.caseValue);
  const auto isCaseCell = [&](const TableCell& cell) {
    if (plans_[caseJ].kind == ColumnKind::Coded) {
      return cell.text == options_.caseValue || (caseNumber && plans_[caseJ].codes.at(cell.text) == *caseNumber);
    }
    return caseNumber && cell.number == *caseNumber;
  };
  const std::string caseName = table_.columns[caseJ].name;
  const TableRow* firstControl = nullptr;
  bool anyCase = false;
  // Third values mean nothing when no row is a case: the --case is wrong.
  std::vector<ConversionError> thirdValues;
  isCase_.assign(table_.rows.size(), false);
  for (std::size_t r = 0; r < table_.rows.size(); ++r) {
    const TableRow& row = table_.rows[r];
    const TableCell& set = row.cells[setJ];
    const TableCell& status = row.cells[caseJ];
    // A text among numbers has been reported already.
    const bool setUsable = set.kind != CellKind::Text || plans_[setJ].kind == ColumnKind::Coded;
    const bool statusUsable = status.kind != CellKind::Text || plans_[caseJ].kind == ColumnKind::Coded;
    if (set.kind == CellKind::Missing) {
      problem(row.line, place(setJ), "the matched set is missing",
              "every row needs the value of its matched set in " + quoted(table_.columns[setJ].name) +
                  "; give it, or delete the row");
    }
    if (status.kind == CellKind::Missing) {
      problem(row.line, place(caseJ), "the case status is missing",
              "every row needs " + quoted(caseName) + ": " + options_.caseValue + " for a case, another value for "
              "a control");
      continue;
    }
    if (!setUsable || !statusUsable) continue;
    if (isCaseCell(status)) {
      isCase_[r] = true;
      anyCase = true;
      continue;
    }
    if (firstControl == nullptr) {
      firstControl = &row;
      continue;
    }
    if (valueOf(status, caseJ) != valueOf(firstControl->cells[caseJ], caseJ)) {
      thirdValues.push_back(
          {row.line, place(caseJ),
           quoted(caseName) + " is " + quoted(status.text) + ", a third value: the cases have " +
               quoted(options_.caseValue) + " and the controls " + quoted(firstControl->cells[caseJ].text),
           "the case status takes two values; --case " + caseName + "=VALUE names the value of the cases"});
    }
  }
  if (anyCase) {
    report_.problems.insert(report_.problems.end(), thirdValues.begin(), thirdValues.end());
  } else {
    problem(0, 0, "--case " + options_.caseVariable + ": no row has " + quoted(caseName) + " equal to " +
                      quoted(options_.caseValue),
            "give --case " + caseName + "=VALUE with the value that marks the cases");
  }
}

// The rows in file order, or with --matched each set together in the order
// the sets are first met, its cases first, each group in file order.
std::vector<std::size_t> TableConverter::rowOrder() {
  std::vector<std::size_t> order(table_.rows.size());
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
  if (setColumn_ < 0) return order;
  const auto setJ = static_cast<std::size_t>(setColumn_);
  std::map<double, std::size_t> groupOf;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t r = 0; r < table_.rows.size(); ++r) {
    const auto [at, added] = groupOf.emplace(valueOf(table_.rows[r].cells[setJ], setJ), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(r);
  }
  int broughtTogether = 0;
  int casesPutFirst = 0;
  order.clear();
  for (const std::vector<std::size_t>& members : groups) {
    const std::size_t first = order.size();
    for (const std::size_t r : members) {
      if (isCase_[r]) order.push_back(r);
    }
    for (const std::size_t r : members) {
      if (!isCase_[r]) order.push_back(r);
    }
    if (members.back() - members.front() + 1 != members.size()) {
      ++broughtTogether;
    } else if (!std::equal(members.begin(), members.end(), order.begin() + static_cast<std::ptrdiff_t>(first))) {
      ++casesPutFirst;
    }
  }
  const std::string set = quoted(table_.columns[setJ].name);
  if (broughtTogether == 0 && casesPutFirst == 0) {
    report_.notes.push_back("the records of each matched set of " + set + " were together, cases first; their order "
                            "is kept");
    return order;
  }
  std::string note = "sorted by matched set " + set + ", cases first: " + std::to_string(broughtTogether) + " of the " +
                     std::to_string(groups.size()) + " sets had to be brought together";
  if (casesPutFirst > 0) note += ", and " + std::to_string(casesPutFirst) + " more had their cases put first";
  report_.notes.push_back(note);
  return order;
}

// The user's comments, then the legend, each entry whole on one line where
// it fits; a variable's line that is full goes on under its name.
std::vector<std::string> TableConverter::commentLines() {
  const auto nameCount = static_cast<int>(table_.columns.size());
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

void TableConverter::write(const std::vector<std::size_t>& order, const std::vector<std::string>& comments,
                           ByteSink& out) {
  VariableDirectory directory;
  directory.variableCount = static_cast<std::int16_t>(table_.columns.size());
  directory.fileType = kSysRectangularFile;
  directory.precision = options_.fourByte ? kSysFourBytePrecision : kSysEightBytePrecision;
  for (std::size_t j = 0; j < table_.columns.size(); ++j) directory.names.at(j) = plans_[j].name;
  countVariableKinds(directory);
  const std::vector<std::string_view> commentViews(comments.begin(), comments.end());

  StringByteSink bytes;
  UnformattedRecordWriter writer(bytes);
  writeSysHead(writer, directory, commentViews);
  std::array<double, kMaxVariables> values{};
  CharacterValues characterValues{};
  for (const std::size_t r : order) {
    const TableRow& row = table_.rows[r];
    for (std::size_t j = 0; j < table_.columns.size(); ++j) {
      const TableCell& cell = row.cells[j];
      if (plans_[j].kind == ColumnKind::Text) {
        VariableName& text = characterValues.at(j);
        text.fill(' ');
        cell.text.copy(text.data(), cell.text.size());
      } else {
        values.at(j) = valueOf(cell, j);
      }
    }
    writeSysCase(writer, directory, values, characterValues);
  }
  writer.finish();
  out.write(bytes.text());
  out.flush();
}

bool TableConverter::run(ByteSink& out) {
  const auto columns = static_cast<int>(table_.columns.size());
  if (columns > kMaxVariables) {
    problem(table_.namesLine, table_.columns[static_cast<std::size_t>(kMaxVariables)].place,
            "more than " + std::to_string(kMaxVariables) + " columns; a data file holds at most " +
                std::to_string(kMaxVariables) + " variables",
            "leave out the columns the analysis does not need");
  } else if (columns == 0) {
    problem(table_.namesLine, 0, "there are no variables", "");
  } else {
    takeRenames();
    chooseNames();
    chooseKinds();
    checkMatchedSets();
  }
  const std::vector<std::string> comments = commentLines();
  std::stable_sort(report_.problems.begin(), report_.problems.end(),
                   [](const ConversionError& a, const ConversionError& b) {
                     return a.line != b.line ? a.line < b.line : a.column < b.column;
                   });
  if (!report_.problems.empty()) return false;
  const std::vector<std::size_t> order = rowOrder();
  write(order, comments, out);
  return true;
}

}  // namespace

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
