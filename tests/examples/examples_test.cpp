// The example data and the demonstration batch file that the user's guide
// walks through, run through the built programs as a user would.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report/fixed_format.h"
#include "session/error_table.h"
#include "support/child_process.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

const std::filesystem::path kExamples = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "examples";
const std::filesystem::path kExpected = std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "tests" / "examples";

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a built program in `folder` with `input` as its standard input;
// its exit status and what it wrote, errors included.
ChildRun runIn(const TemporaryDirectory& folder, const std::string& program,
               const std::vector<std::string>& arguments, const std::string& input = "") {
  ChildSetup setup;
  setup.program = builtProgram(program);
  setup.arguments = arguments;
  setup.folder = folder.path();
  setup.errorsWithOutput = true;
  return runChild(setup, input);
}

// The examples folder as a fresh clone holds it: results files that an
// earlier run left there are not part of it.
void copyExamples(const TemporaryDirectory& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    if (entry.path().extension() == ".DAT") continue;
    std::filesystem::copy_file(entry.path(), folder.file(entry.path().filename().string()));
  }
}

TEST(Demo, SubmitDemoShowsTheAnalysisAndWritesItsResultsFile) {
  TemporaryDirectory folder;
  copyExamples(folder);
  // Typed through a pipe, as a shell feeds a program.
  const ChildRun run = runIn(folder, "pellucida", {}, "SUBMIT DEMO\nQUIT\n");
  EXPECT_EQ(run.exitCode, 0);

  ASSERT_TRUE(folder.exists("DEMO.DAT"));
  EXPECT_EQ(folder.read("DEMO.DAT"), readBytes(kExpected / "DEMO.expected.DAT"));

  // The banner's mark depends on the clock; everything from the first
  // prompt on does not.
  const std::string& screen = run.out;
  const std::size_t firstPrompt = screen.find("\r\n>");
  ASSERT_NE(firstPrompt, std::string::npos);
  EXPECT_EQ(screen.substr(firstPrompt + 2), readBytes(kExpected / "DEMO.expected.screen"));
}

class ExampleFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleFiles, SysFileIsWhatCsv2sysMakesOfTheCsvFile) {
  const std::string& name = GetParam();
  TemporaryDirectory folder;
  const std::string csv = (kExamples / (name + ".csv")).string();
  ASSERT_EQ(runIn(folder, "csv2sys", {csv, "made.SYS"}).exitCode, 0);
  EXPECT_EQ(folder.read("made.SYS"), readBytes(kExamples / (name + ".SYS")));
}

TEST_P(ExampleFiles, Sys2csvGivesBackTheCsvFile) {
  const std::string& name = GetParam();
  TemporaryDirectory folder;
  const std::string sys = (kExamples / (name + ".SYS")).string();
  ASSERT_EQ(runIn(folder, "sys2csv", {sys, "back.csv"}).exitCode, 0);
  EXPECT_EQ(folder.read("back.csv"), readBytes(kExamples / (name + ".csv")));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleFiles, ::testing::Values("INFERT", "BDENDO", "BDENDO11", "RATS"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// R's LR statistics of the example models (reference/make_lr_reference.R),
// by name: the statistics, and under NAME_p their P values.
std::map<std::string, std::vector<double>> lrReference() {
  std::map<std::string, std::vector<double>> values;
  std::istringstream lines(readBytes(kExpected / "reference" / "lr_reference.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    double value = 0.0;
    while (words >> value) values[key].push_back(value);
  }
  return values;
}

struct LrTableCase {
  const char* reference;  // R's numbers for this table
  const char* file;
  const char* model;
  const char* stratum;
  const char* table;      // as the screen shows it after LR is typed
};

// The LR tables of the example data, which the guide and the README show.
// With GALL*EST, Newton steps from each coefficient set to 0 back to the
// maximum overshot: the table showed asterisks and zeros, and with more
// terms stopped at " PELLUCIDA did not converge.". Each statistic is now
// evaluated, and the tables are whole.
const LrTableCase kExampleLrTables[] = {
    {"infert", "INFERT", "MODEL CASE = CONSTANT + SPONT + INDUCED", "STRATUM STRATUM",
     "\r\nH0:  coeff = 0    lr statistic (1 df)    P-value"
     "\r\n    SPONT             90.9614            .0000"
     "\r\n  INDUCED             28.9992            .0000\r\n"},
    {"infert_demo", "INFERT", "MODEL CASE = CONSTANT + SPONT + INDUCED + SPONT*INDUCED", "STRATUM STRATUM",
     "\r\nH0:  coeff = 0    lr statistic (1 df)    P-value"
     "\r\n    SPONT             87.7775            .0000"
     "\r\n  INDUCED             27.5656            .0000"
     "\r\n    SPONT    *"
     "\r\n  INDUCED               .0699            .7915\r\n"},
    {"bdendo_gall_est", "BDENDO", "MODEL D = CONSTANT + GALL + EST + GALL*EST", "STRATUM SET",
     "\r\nH0:  coeff = 0    lr statistic (1 df)    P-value"
     "\r\n     GALL             46.9888            .0000"
     "\r\n      EST             48.1469            .0000"
     "\r\n     GALL    *"
     "\r\n      EST             18.0090            .0000\r\n"},
    {"bdendo_guide", "BDENDO", "MODEL D = CONSTANT + GALL + HYP + OB + EST + GALL*EST", "STRATUM SET",
     "\r\nH0:  coeff = 0    lr statistic (1 df)    P-value"
     "\r\n     GALL             45.5772            .0000"
     "\r\n      HYP               .4076            .5232"
     "\r\n       OB              1.1911            .2751"
     "\r\n      EST             38.1057            .0000"
     "\r\n     GALL    *"
     "\r\n      EST             17.7884            .0000\r\n"},
};

TEST(ExampleLrTables, AreRsStatisticsToThePrintedDigit) {
  const std::map<std::string, std::vector<double>> r = lrReference();
  for (const LrTableCase& c : kExampleLrTables) {
    SessionHarness harness({std::string("USE ") + c.file, c.model, c.stratum, "ESTIMATE", "LR", "QUIT"});
    harness.directory().write(std::string(c.file) + ".SYS", readBytes(kExamples / (std::string(c.file) + ".SYS")));
    harness.run();
    const std::string screen = harness.screenAfterStartUp();
    const std::size_t lr = screen.rfind(">");
    const std::size_t table = screen.rfind(">", lr - 1);
    ASSERT_NE(table, std::string::npos) << c.reference;
    EXPECT_EQ(screen.substr(table + 1, lr - table - 1), c.table) << c.reference;

    // The literal rows are R's numbers rounded to their printed digits.
    const std::vector<double>& statistics = r.at(c.reference);
    const std::vector<double>& pValues = r.at(std::string(c.reference) + "_p");
    std::istringstream rows(c.table);
    std::string row;
    std::size_t k = 0;
    while (std::getline(rows, row)) {
      if (!row.empty() && row.back() == '\r') row.pop_back();
      if (row.size() < 46 || row.starts_with("H0:")) continue;  // the heading, the leading factors of a product
      ASSERT_LT(k, statistics.size()) << c.reference;
      EXPECT_NEAR(std::stod(row.substr(14, 15)), statistics[k], 0.00005) << c.reference << " row " << k + 1;
      EXPECT_NEAR(std::stod(row.substr(29, 17)), pValues[k], 0.00005) << c.reference << " row " << k + 1;
      ++k;
    }
    EXPECT_EQ(k, statistics.size()) << c.reference;
  }
}

// Every message of the error table is explained in the guide's table of
// messages, word for word as the screen shows it.
TEST(Guide, ExplainsEveryErrorMessage) {
  const std::string guide = readBytes(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "docs" / "user-guide.md");
  ASSERT_FALSE(guide.empty());
  for (int e = 0; e <= static_cast<int>(CommandError::ExactTooManyStates); ++e) {
    std::string first;
    for (const RenderedLine& line : renderLines(errorMessage(static_cast<CommandError>(e)))) {
      if (line.text.find_first_not_of(' ') == std::string::npos) continue;
      first = line.text.substr(line.text.find_first_not_of(' '));
      break;
    }
    ASSERT_FALSE(first.empty()) << "error " << e;
    EXPECT_NE(guide.find("| " + first), std::string::npos) << first;
  }
}

// The messages of thin data (under --extended) are in the table too.
TEST(Guide, ExplainsTheMessagesOfThinData) {
  const std::string guide = readBytes(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "docs" / "user-guide.md");
  for (const CommandError error : {CommandError::PenaltyUnknown, CommandError::LrAfterFirth, CommandError::DropWithoutTerms}) {
    std::string text;
    for (const RenderedLine& line : renderLines(errorMessage(error))) {
      text += (text.empty() ? "" : " ") + line.text.substr(line.text.find_first_not_of(' '));
    }
    EXPECT_NE(guide.find("| " + text + " |"), std::string::npos) << text;
  }
}

// A data file of `strata` matched sets of `size` records each (one case,
// then controls), with a second file variable that varies within sets.
std::string matchedSets(int strata, int size, int lastSize) {
  std::string csv = "SET,Y,X\n";
  for (int s = 1; s <= strata; ++s) {
    const int records = s == strata ? lastSize : size;
    for (int r = 0; r < records; ++r) {
      csv += std::to_string(s) + "," + (r == 0 ? "1" : "0") + "," + std::to_string((s + r) % 3) + "\n";
    }
  }
  return csv;
}

struct LimitCase {
  const char* label;
  int strata;
  int size;
  int lastSize;
  const char* message;  // nothing: the fit runs
};

// The limits table of the guide. With 3 variables and 1 term the data store
// holds (6200 - 3) / 3 = 2065 complete records.
constexpr LimitCase kLimits[] = {
    {"TenInAStratum", 3, 10, 10, nullptr},
    {"ElevenInAStratum", 3, 3, 11, " A stratum has more than 10 cases + controls."},
    {"FiveHundredStrata", 500, 2, 2, nullptr},
    {"FiveHundredAndOneStrata", 501, 2, 2, " This data set is too large."},
    {"StoreFull", 207, 10, 5, nullptr},
    {"StoreOneOver", 207, 10, 6, " This data set is too large."},
};

class GuideLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GuideLimits, HoldAsTheGuideStates) {
  const LimitCase& limit = GetParam();
  TemporaryDirectory folder;
  folder.write("sets.csv", matchedSets(limit.strata, limit.size, limit.lastSize));
  ASSERT_EQ(runIn(folder, "csv2sys", {"sets.csv", "SETS.SYS"}).exitCode, 0);
  // The SWITCH after ESTIMATE shows whether the batch went on.
  folder.write("RUN.CMD", "USE SETS\nMODEL Y = CONSTANT + X\nSTRATUM SET\nESTIMATE\nSWITCH ON\n");
  const ChildRun run = runIn(folder, "pellucida", {}, "SUBMIT RUN\nQUIT\n");
  ASSERT_EQ(run.exitCode, 0);
  const std::string& screen = run.out;
  if (limit.message == nullptr) {
    EXPECT_NE(screen.find("Dependent Variable"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("This data set is too large."), std::string::npos);
    EXPECT_EQ(screen.find("A stratum has more than"), std::string::npos);
  } else {
    EXPECT_NE(screen.find(std::string(limit.message).substr(1) + "\r\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Dependent Variable"), std::string::npos);
  }
  // Only the stratum of more than 10 records ends the batch.
  const bool batchEnded = limit.message != nullptr && std::string(limit.message).find("stratum") != std::string::npos;
  EXPECT_EQ(screen.find("The switch is ON.") == std::string::npos, batchEnded);
}

INSTANTIATE_TEST_SUITE_P(Limits, GuideLimits, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.label); });

TEST(GuideNames, UseTakesNamesOfAtMost76Characters) {
  TemporaryDirectory folder;
  folder.write("sets.csv", matchedSets(2, 2, 2));
  const std::string longest(76, 'D');
  ASSERT_EQ(runIn(folder, "csv2sys", {"sets.csv", longest + ".SYS"}).exitCode, 0);
  ASSERT_EQ(runIn(folder, "csv2sys", {"sets.csv", longest + "D.SYS"}).exitCode, 0);
  // A typed line keeps 80 characters: the names go on continuation lines.
  const ChildRun run =
      runIn(folder, "pellucida", {}, "USE,\n" + longest + "\nNAMES\nUSE,\n" + longest + "D\nNAMES\nQUIT\n");
  ASSERT_EQ(run.exitCode, 0);
  const std::string& screen = run.out;
  const std::size_t refused = screen.find("No such .SYS file.");
  ASSERT_NE(refused, std::string::npos) << screen;
  EXPECT_NE(screen.rfind("Variables in MYSTAT/SYSTAT file are:", refused), std::string::npos);
  EXPECT_NE(screen.find("There is no active file.", refused), std::string::npos);
}

#ifdef _WIN32

TEST(Install, PutsTheProgramsAndTheirManualPagesUnderThePrefix) {
  GTEST_SKIP() << "cmake --install lays the programs out for a POSIX system (bin/, share/man/man1/); on Windows "
                  "they are installed from the zip that make windows-dist makes, tested with it";
}

TEST(Install, ManualPagesRenderWithoutWarnings) {
  GTEST_SKIP() << "Windows has no man to render the manual pages; the POSIX build renders them";
}

#else

// Runs a command of the shell in `folder`; its exit status, or -1.
int runShell(const TemporaryDirectory& folder, const std::string& command) {
  const std::string line = "cd '" + folder.path().string() + "' && " + command;
  const int raw = std::system(line.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Install, PutsTheProgramsAndTheirManualPagesUnderThePrefix) {
  TemporaryDirectory prefix;
  ASSERT_EQ(runShell(prefix, "cmake --install '" PELLUCIDA_BINARY_DIR "' --prefix '" + prefix.path().string() +
                                 "' > install.log 2>&1"),
            0)
      << prefix.read("install.log");
  for (const char* program : {"pellucida", "csv2sys", "sys2csv", "fit2csv", "forestplot"}) {
    const std::filesystem::path binary = prefix.file("bin") / program;
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
    const std::filesystem::path page = prefix.file("share/man/man1") / (std::string(program) + ".1");
    EXPECT_EQ(readBytes(page), readBytes(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "docs" / "man" /
                                         (std::string(program) + ".1")))
        << page;
  }
  // The license goes with the documentation.
  const std::filesystem::path source = PELLUCIDA_SOURCE_DIR;
  for (const std::filesystem::path& document :
       {source / "LICENSE", source / "README.md", source / "docs/user-guide.md", source / "docs/design-choices.md"}) {
    const std::filesystem::path installed = prefix.file("share/doc/pellucida") / document.filename();
    EXPECT_EQ(readBytes(installed), readBytes(document)) << installed;
  }
  EXPECT_NE(readBytes(prefix.file("share/doc/pellucida/LICENSE")).find("Copyright (c) 2026 PELLUCIDA developers"),
            std::string::npos);

  // The example data and the demonstration, where the guide says they are.
  const std::filesystem::path examples = prefix.file("share/doc/pellucida/examples");
  for (const char* name : {"INFERT.SYS", "INFERT.csv", "BDENDO.SYS", "BDENDO.csv", "BDENDO11.SYS", "BDENDO11.csv",
                           "RATS.SYS", "RATS.csv", "DEMO.CMD", "README.md"}) {
    EXPECT_EQ(readBytes(examples / name), readBytes(source / "examples" / name)) << name;
  }
  EXPECT_NE(readBytes(source / "docs/user-guide.md").find("`DIR/share/doc/pellucida/examples`"), std::string::npos);
  // Copied to a folder of one's own, as the guide says, they run the
  // demonstration with the installed program.
  TemporaryDirectory own;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    std::filesystem::copy_file(entry.path(), own.file(entry.path().filename().string()));
  }
  own.write("typed.txt", "SUBMIT DEMO\nQUIT\n");
  ASSERT_EQ(runShell(own, "'" + prefix.file("bin/pellucida").string() + "' < typed.txt > screen.txt 2>&1"), 0);
  EXPECT_EQ(readBytes(own.file("DEMO.DAT")), readBytes(source / "tests/examples/DEMO.expected.DAT"));
}

TEST(Install, ManualPagesRenderWithoutWarnings) {
  if (std::system("command -v man > /dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  TemporaryDirectory folder;
  for (const char* program : {"pellucida", "csv2sys", "sys2csv", "fit2csv", "forestplot"}) {
    const std::string page = std::string(PELLUCIDA_SOURCE_DIR) + "/docs/man/" + program + ".1";
    ASSERT_EQ(runShell(folder, "MANWIDTH=80 man --warnings -l '" + page + "' > page.txt 2> warnings.txt"), 0) << page;
    EXPECT_EQ(folder.read("warnings.txt"), "") << page;
    EXPECT_NE(folder.read("page.txt").find("SYNOPSIS"), std::string::npos) << page;
  }
}

#endif

}  // namespace
}  // namespace pellucida::testing
