// The example data and the demonstration batch file that the user's guide
// walks through, run through the built programs as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "report/fixed_format.h"
#include "session/error_table.h"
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

// Runs a shell command in `folder`; the exit status, or -1 if it did not exit.
int runIn(const TemporaryDirectory& folder, const std::string& command) {
  const std::string line = "cd '" + folder.path().string() + "' && " + command;
  const int raw = std::system(line.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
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
  folder.write("typed.txt", "SUBMIT DEMO\nQUIT\n");
  const int status =
      runIn(folder, "'" PELLUCIDA_BINARY_DIR "/pellucida' < typed.txt > screen.txt 2>&1");
  EXPECT_EQ(status, 0);

  ASSERT_TRUE(folder.exists("DEMO.DAT"));
  EXPECT_EQ(folder.read("DEMO.DAT"), readBytes(kExpected / "DEMO.expected.DAT"));

  // The banner's mark depends on the clock; everything from the first
  // prompt on does not.
  const std::string screen = folder.read("screen.txt");
  const std::size_t firstPrompt = screen.find("\r\n>");
  ASSERT_NE(firstPrompt, std::string::npos);
  EXPECT_EQ(screen.substr(firstPrompt + 2), readBytes(kExpected / "DEMO.expected.screen"));
}

class ExampleFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleFiles, SysFileIsWhatCsv2sysMakesOfTheCsvFile) {
  const std::string& name = GetParam();
  TemporaryDirectory folder;
  const std::string csv = (kExamples / (name + ".csv")).string();
  ASSERT_EQ(runIn(folder, "'" PELLUCIDA_BINARY_DIR "/csv2sys' '" + csv + "' made.SYS"), 0);
  EXPECT_EQ(folder.read("made.SYS"), readBytes(kExamples / (name + ".SYS")));
}

TEST_P(ExampleFiles, Sys2csvGivesBackTheCsvFile) {
  const std::string& name = GetParam();
  TemporaryDirectory folder;
  const std::string sys = (kExamples / (name + ".SYS")).string();
  ASSERT_EQ(runIn(folder, "'" PELLUCIDA_BINARY_DIR "/sys2csv' '" + sys + "' back.csv"), 0);
  EXPECT_EQ(folder.read("back.csv"), readBytes(kExamples / (name + ".csv")));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleFiles, ::testing::Values("INFERT", "BDENDO"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Every message of the error table is explained in the guide's table of
// messages, word for word as the screen shows it.
TEST(Guide, ExplainsEveryErrorMessage) {
  const std::string guide = readBytes(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "docs" / "user-guide.md");
  ASSERT_FALSE(guide.empty());
  for (int e = 0; e <= static_cast<int>(CommandError::NotInvertible); ++e) {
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

TEST(Install, PutsTheProgramsAndTheirManualPagesUnderThePrefix) {
  TemporaryDirectory prefix;
  ASSERT_EQ(runIn(prefix, "cmake --install '" PELLUCIDA_BINARY_DIR "' --prefix '" + prefix.path().string() +
                              "' > install.log 2>&1"),
            0)
      << prefix.read("install.log");
  for (const char* program : {"pellucida", "csv2sys", "sys2csv"}) {
    const std::filesystem::path binary = prefix.file("bin") / program;
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
    const std::filesystem::path page = prefix.file("share/man/man1") / (std::string(program) + ".1");
    EXPECT_EQ(readBytes(page), readBytes(std::filesystem::path(PELLUCIDA_SOURCE_DIR) / "docs" / "man" /
                                         (std::string(program) + ".1")))
        << page;
  }
}

TEST(Install, ManualPagesRenderWithoutWarnings) {
  if (std::system("command -v man > /dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  TemporaryDirectory folder;
  for (const char* program : {"pellucida", "csv2sys", "sys2csv"}) {
    const std::string page = std::string(PELLUCIDA_SOURCE_DIR) + "/docs/man/" + program + ".1";
    ASSERT_EQ(runIn(folder, "MANWIDTH=80 man --warnings -l '" + page + "' > page.txt 2> warnings.txt"), 0) << page;
    EXPECT_EQ(folder.read("warnings.txt"), "") << page;
    EXPECT_NE(folder.read("page.txt").find("SYNOPSIS"), std::string::npos) << page;
  }
}

}  // namespace
}  // namespace pellucida::testing
