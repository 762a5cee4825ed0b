// csv2sys: converts a comma-separated file with a header row of variable
// names, or a Stata, SPSS or SAS data file, into a .SYS data file.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/csv_conversion.h"
#include "datafile/sys_layout.h"
#include "datafile/table_conversion.h"
#include "platform/byte_io.h"
#include "platform/character_class.h"
#include "platform/file_replacement.h"
#include "statistical_files/statistical_file_reader.h"
#include "tool_arguments.h"
#include "tool_files.h"

namespace {

// Every message to the standard errors starts with this name, through writeError.
constexpr std::string_view kProgram = "csv2sys";

// Built at each call, since the comment length comes from kSysCommentLength through
// std::to_string.
std::string usageText() {
  return "Usage: csv2sys [OPTION]... INPUT OUTPUT[.SYS]\n"
         "Converts a CSV file, or a Stata (.dta), SPSS (.sav, .zsav, .por) or SAS\n"
         "(.sas7bdat, .xpt) data file, to a .SYS data file of rectangular data.\n"
         "  A CSV file's first row names the variables (AGE, X(3), NAME$ for text);\n"
         "  every further row is one case. An empty cell, NA or . is a missing value.\n"
         "  R's row names (a first column without a name) are left out. A first row\n"
         "  with semicolons and no commas means fields separated by semicolons, and\n"
         "  a comma in a number is then its decimal point.\n"
         "  The output's name ends in .SYS, which is added when it has no extension.\n"
         "  --rename OLD=NEW      give the column OLD the name NEW (repeatable); =NEW\n"
         "                        names the next column without a name\n"
         "  --shorten             make long, illegal or repeated names legal and unique\n"
         "  --code-text           code texts 1, 2, ... in the sorted order of their bytes\n"
         "                        (TRUE and Yes 1, FALSE and No 0 in a column of those)\n"
         "  --levels NAME=LEVEL,LEVEL,...\n"
         "                        code the column NAME 1, 2, ... in the order of its\n"
         "                        levels, separated by commas (a level with a comma or a\n"
         "                        double quote in double quotes, as in a CSV file);\n"
         "                        repeatable, one for each column\n"
         "  --matched SET --case CASE[=VALUE]\n"
         "                        bring each matched set's records together, cases\n"
         "                        (CASE equal to VALUE, 1 unless given) first\n"
         "  --float               store 4-byte values instead of 8-byte values\n"
         "  --comment TEXT        add a comment line (at most " +
         std::to_string(pellucida::kSysCommentLength) +
         " characters; repeatable)\n"
         "  --separator C         the CSV file's fields are separated by C (one\n"
         "                        character, or tab)\n"
         "  --help                show this text\n"
         "  --version             show the version\n"
         "Codes: a column that --levels names takes 1, 2, ... in the order given (its\n"
         "numbers by their value). Otherwise numbers keep their values and labelled\n"
         "values (Stata, SPSS) their codes: a factor that R writes into a Stata file\n"
         "keeps R's order of levels. Texts, of a CSV file or a string variable, are\n"
         "coded by --code-text. A CSV file does not keep the order of R's levels of a\n"
         "factor: --levels gives it. The legend of every coded or labelled variable\n"
         "is printed and written into the file.\n"
         "Every problem of the input is reported, with its place and a hint; the\n"
         "output is written only when there is none.\n";
}

// Takes one option of csv2sys into `options`; a refusal writes its reason.
pellucida::tools::OptionResult takeOption(const std::string& option, pellucida::tools::OptionValues& values,
                                          pellucida::ConversionOptions& options) {
  using pellucida::tools::OptionResult;
  const auto refuse = [](const std::string& reason) {
    pellucida::tools::writeError(kProgram, reason);
    return OptionResult::Refused;
  };
  // The three flags set a switch and take no value. The six options below take one, and anything
  // else is returned as Unknown for the caller to judge.
  if (option == "--float") {
    options.fourByte = true;
    return OptionResult::Taken;
  }
  if (option == "--shorten") {
    options.shorten = true;
    return OptionResult::Taken;
  }
  if (option == "--code-text") {
    options.codeText = true;
    return OptionResult::Taken;
  }
  if (option != "--comment" && option != "--rename" && option != "--matched" && option != "--case" &&
      option != "--separator" && option != "--levels") {
    return OptionResult::Unknown;
  }
  // A value-taking option at the end of the arguments gets nullptr here, as in "a.csv b.SYS
  // --comment", and is refused as needing a value.
  const std::string* value = values.take();
  if (value == nullptr) return refuse(option + " needs a value");
  // The first '=' is found for every option; --comment, --matched and --separator ignore it, so a
  // comment may hold '='.
  const std::size_t equals = value->find('=');
  if (option == "--comment") {
    options.comments.push_back(*value);
  } else if (option == "--matched") {
    options.matchedSet = *value;
  } else if (option == "--separator") {
    // Both the word tab and the two characters backslash t become a tab. After that only a single
    // character is allowed, and a double quote, newline or carriage return is refused, since CSV
    // uses them for quoting and line ends.
    const std::string separator = *value == "tab" || *value == "\\t" ? "\t" : *value;
    if (separator.size() != 1 || separator == "\"" || separator == "\n" || separator == "\r") {
      return refuse("--separator takes one character other than a double quote, or tab; not " + *value);
    }
    options.separator = separator.front();
  } else if (option == "--levels") {
    // The levels are one row of a CSV file, whatever the input's separator.
    std::vector<pellucida::CsvRow> rows;
    std::vector<pellucida::ConversionError> faults;
    // NAME must not be empty (equals 0 is refused), and the text after '=' must parse as exactly
    // one CSV row. So "EDUC=low,high" gives two levels, while a value that parses into no row or
    // several rows is refused.
    if (equals == std::string::npos || equals == 0 ||
        !pellucida::parseCsv(value->substr(equals + 1), rows, faults) || rows.size() != 1) {
      return refuse("--levels takes NAME=LEVEL,LEVEL,... (a level with a comma or a double quote in double quotes, "
                    "as in a CSV file); not " + *value);
    }
    // The column name is the text before '=', and the levels keep the order of the row's fields.
    pellucida::ColumnLevels levels{value->substr(0, equals), {}};
    for (const pellucida::CsvField& field : rows.front().fields) levels.levels.push_back(field.text);
    options.levels.push_back(std::move(levels));
  } else if (option == "--rename") {
    // An empty OLD names a column without a name.
    if (equals == std::string::npos || equals + 1 == value->size()) {
      return refuse("--rename takes OLD=NEW, or =NEW for a column without a name; not " + *value);
    }
    options.renames.push_back({value->substr(0, equals), value->substr(equals + 1)});
  } else {
    // Only --case reaches this branch. Without '=' the whole value is the variable, and caseValue
    // keeps what it had. "CASE=" sets an empty value and, like an empty name, is refused.
    options.caseVariable = value->substr(0, equals);
    if (equals != std::string::npos) options.caseValue = value->substr(equals + 1);
    if (options.caseVariable.empty() || options.caseValue.empty()) {
      return refuse("--case takes CASE or CASE=VALUE, not " + *value);
    }
  }
  return OptionResult::Taken;
}

// The place of a problem as the user finds it: a line and column of a CSV
// file, a record and variable of another file.
std::string placeOf(const std::string& input, bool csv, const pellucida::SourceTable& table,
                    const pellucida::ConversionError& problem) {
  // A problem with neither a line nor a column carries no place, so its message stands alone
  // without the input's name.
  if (problem.line == 0 && problem.column == 0) return "";
  std::string place = input;
  if (problem.line > 0) place += (csv ? ", line " : ", record ") + std::to_string(problem.line);
  if (problem.column > 0) {
    const auto column = std::find_if(table.columns.begin(), table.columns.end(),
                                     [&](const pellucida::TableColumn& c) { return c.place == problem.column; });
    if (!csv && column != table.columns.end() && !column->name.empty()) {
      place += ", variable " + column->name;
    } else if (!csv) {
      place += ", variable number " + std::to_string(problem.column);
    } else {
      place += ", column " + std::to_string(problem.column);
    }
  }
  return place + ": ";
}

// The names and texts of the input reach the terminal with each byte that
// would command it shown as '?', which keeps the columns.
std::string nameTable(const std::vector<pellucida::NameChange>& changes) {
  if (changes.empty()) return "";
  // Names are aligned on the longest original. With AGE and NAME$ the width is 5, so AGE gets 4
  // spaces and NAME$ 2 before the new name. The padding counts raw bytes, which holds because each
  // control byte is shown as one '?'.
  std::size_t width = 0;
  for (const pellucida::NameChange& change : changes) width = std::max(width, change.from.size());
  std::string text = "Names of the variables:\n";
  for (const pellucida::NameChange& change : changes) {
    text += "  " + pellucida::withControlsShown(change.from) + std::string(width - change.from.size() + 2, ' ') +
            change.to + "\n";
  }
  return text;
}

std::string legendText(const std::vector<std::string>& legend) {
  if (legend.empty()) return "";
  std::string text = "Legend:\n";
  for (const std::string& line : legend) text += "  " + pellucida::withControlsShown(line) + "\n";
  return text;
}

// The name of the output: with .SYS added when it has none, as USE opens
// NAME.SYS (in capitals or not); nothing, with the reason written, when it
// has another extension.
std::optional<std::string> outputName(const std::string& output) {
  // base is where the last component starts, after a slash or a backslash, so a dot in a folder
  // name is no extension. "v1.2/data" gives "v1.2/data.SYS", and ".hidden" gives ".hidden.SYS".
  const std::size_t slash = output.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = output.rfind('.');
  // A name that begins with its only dot is a hidden file's, not an extension.
  if (dot == std::string::npos || dot <= base) return output + ".SYS";
  std::string extension = output.substr(dot);
  // The extension is compared in capitals, so "x.sys" is kept as it is, while "x.csv" is refused
  // with "x.SYS" proposed.
  for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (extension == ".SYS") return output;
  pellucida::tools::writeError(kProgram, "the output " + output + " ends in " + output.substr(dot) +
                                             "; a data file's name ends in .SYS, as USE opens NAME.SYS: name it " +
                                             output.substr(0, dot) + ".SYS");
  return std::nullopt;
}

int convert(const std::vector<std::string>& arguments);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Any std::bad_alloc from reading, converting or writing ends here with status 1 rather than
  // escaping main.
  try {
    return convert(arguments);
  } catch (const std::bad_alloc&) {
    // The new file, if it was begun, is gone with the stack.
    pellucida::tools::writeError(kProgram, "not enough memory: the system refused the memory that the data need; "
                                           "nothing was written");
    return 1;
  }
}

namespace {

int convert(const std::vector<std::string>& arguments) {
  using namespace pellucida;
  const std::string usage = usageText();
  ConversionOptions options;
  const tools::OptionReader readOption = [&options](const std::string& option, tools::OptionValues& values) {
    return takeOption(option, values, options);
  };
  std::vector<std::string> paths;
  // A status from readArguments ends the run as it is; otherwise paths holds the input and the
  // output.
  if (const std::optional<int> status = tools::readArguments({kProgram, usage, 2, 2, "Data Files for PELLUCIDA"},
                                                             arguments, readOption, paths)) {
    return *status;
  }
  // One of --matched and --case without the other is a wrong use: the reason, the usage and status
  // 2.
  if (options.matchedSet.empty() != options.caseVariable.empty()) {
    tools::writeError(kProgram, "--matched and --case go together");
    tools::writeErrorText(usage);
    return 2;
  }
  const std::string& input = paths[0];
  // The input named as the output, a device or a pipe is refused as named,
  // before the name takes .SYS.
  if (!tools::checkOutput(kProgram, input, paths[1])) return 1;
  const std::optional<std::string> named = outputName(paths[1]);
  // outputName has already written why the extension is wrong; a wrong extension is a wrong use,
  // so the status is 2.
  if (!named) return 2;
  const std::string& output = *named;
  // When .SYS was added, the final name is a different file and is checked too: the output DATA
  // becomes DATA.SYS, which may be the input or a pipe.
  if (output != paths[1] && !tools::checkOutput(kProgram, input, output)) return 1;

  SourceTable table;
  ConversionReport report;
  std::string reason;
  // The text of a CSV file: the table refers to it.
  std::string csv;
  const std::string_view package = tools::statisticalPackageOf(input);
  // An empty package means the input is read as CSV text; otherwise the statistical reader fills
  // the table.
  if (package.empty()) {
    if (!tools::readInput(kProgram, input, csv)) return 1;
    readCsvTable(csv, table, report, options.separator);
  } else if (!tools::readsStatisticalFiles()) {
    tools::writeError(kProgram, input + ": " + std::string(package) +
                                    " files need the Linux build of csv2sys with ReadStat (libreadstat-dev); "
                                    "this one was built without it. Save the data as a CSV file and convert that.");
    return 1;
  } else if (!tools::readStatisticalFile(input, table, reason)) {
    tools::writeError(kProgram, "cannot read " + input + " as a " + std::string(package) + " file: " + reason);
    return 1;
  }

  // The output is opened before the conversion and written through FileReplacement. Only
  // commitOutput below puts it under its name, so any return before that leaves an earlier file
  // with its contents.
  FileReplacement file;
  if (!tools::openOutput(kProgram, file, output)) return 1;
  // Without a row of names there is nothing more to find.
  const bool noNames = table.columns.empty() && !report.problems.empty();
  const bool converted = !noNames && convertTableToSys(table, options, file, report);
  // Notes and warnings are written whether the conversion succeeds or not, and before any problem.
  for (const std::string& note : report.notes) tools::writeError(kProgram, "note: " + note);
  for (const ConversionError& warning : report.warnings) {
    tools::writeError(kProgram, "warning: " + placeOf(input, package.empty(), table, warning) + warning.message);
  }
  if (!converted) {
    // Every problem is listed with its place and hint, then one summary line such as "2 problems;
    // OUT.SYS was not written", and the status is 1.
    for (const ConversionError& problem : report.problems) {
      tools::writeError(kProgram, placeOf(input, package.empty(), table, problem) + problem.message);
      if (!problem.hint.empty()) tools::writeHint(problem.hint);
    }
    const std::size_t count = report.problems.size();
    tools::writeError(kProgram, std::to_string(count) + (count == 1 ? " problem; " : " problems; ") + output +
                                    " was not written");
    return 1;
  }
  if (!tools::commitOutput(kProgram, file, output)) return 1;
  if (output != paths[1]) {
    tools::writeError(kProgram, "note: the output name had no extension: wrote " + output +
                                    " (USE opens data files by their names with .SYS)");
  }
  // The name table and legend reach the standard output only after the commit, so a failing
  // standard output gives status 1 with the file already written.
  return tools::writeStandardOutput(kProgram, nameTable(report.nameChanges) + legendText(report.legend)) ? 0 : 1;
}

}  // namespace
