// The README's first session and the guide's walk from R to a fitted model,
// followed as a user follows them from a fresh clone: the commands and the
// paths as written, the screen as shown.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/session_harness.h"

#ifdef _WIN32
// The tests that follow the commands of a POSIX shell are skipped on
// Windows, and the helpers only they use are left unused.
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace pellucida::testing {
namespace {

const std::filesystem::path kSource = PELLUCIDA_SOURCE_DIR;

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string withoutTrailingBlanks(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// The lines of the first fenced block after the first line that begins with
// `heading`.
std::vector<std::string> blockAfter(const std::string& document, const std::string& heading, int skipBlocks = 0) {
  const std::vector<std::string> lines = linesOf(document);
  std::size_t k = 0;
  while (k < lines.size() && !lines[k].starts_with(heading)) ++k;
  EXPECT_LT(k, lines.size()) << "no " << heading;
  std::vector<std::string> block;
  for (int blocks = 0; k < lines.size(); ++k) {
    if (!lines[k].starts_with("```")) continue;
    if (blocks++ < skipBlocks) {
      for (++k; k < lines.size() && !lines[k].starts_with("```"); ++k) {
      }
      continue;
    }
    for (++k; k < lines.size() && !lines[k].starts_with("```"); ++k) block.push_back(lines[k]);
    break;
  }
  return block;
}

// The commands typed in a shown session: the lines after a prompt.
std::vector<std::string> typedIn(const std::vector<std::string>& shown) {
  std::vector<std::string> typed;
  for (const std::string& line : shown) {
    if (line.starts_with(">")) typed.push_back(line.substr(1));
  }
  return typed;
}

// The screen as a terminal shows it, where the keyboard's echo puts each
// typed command and its line end after the prompt. A prompt is a '>' at the
// start of a line.
std::vector<std::string> asOnATerminal(const std::string& screen, const std::vector<std::string>& typed) {
  std::string shown;
  std::size_t next = 0;
  for (const char c : screen) {
    if (c == '\r') continue;
    const bool lineStart = shown.empty() || shown.back() == '\n';
    shown.push_back(c);
    if (c == '>' && lineStart && next < typed.size()) shown += typed[next++] + "\n";
  }
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(shown)) lines.push_back(withoutTrailingBlanks(line));
  // The banner's bar shows a word at a few seconds of each minute.
  for (std::string& line : lines) {
    const std::size_t word = line.find("BRAMBLEX");
    if (word != std::string::npos) line.replace(word, 8, "########");
  }
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  return lines;
}

bool isElision(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  return start != std::string::npos && line.compare(start, 4, "[...") == 0 && line.back() == ']';
}

// Whether shown[k...] matches screen[s...], where a line "[... ...]" stands
// for any number of lines; after the last shown line only blank lines or a
// prompt may follow, unless that line is an elision. `reached` keeps the
// furthest shown line that matched, for the message of a failure.
bool matchesFrom(const std::vector<std::string>& shown, std::size_t k, const std::vector<std::string>& screen,
                 std::size_t s, std::size_t& reached) {
  reached = std::max(reached, k);
  if (k == shown.size()) {
    for (; s < screen.size(); ++s) {
      if (!screen[s].empty() && screen[s] != ">") return false;
    }
    return true;
  }
  const std::string expected = withoutTrailingBlanks(shown[k]);
  if (isElision(expected)) {
    if (k + 1 == shown.size()) return true;
    for (std::size_t t = s; t <= screen.size(); ++t) {
      if (matchesFrom(shown, k + 1, screen, t, reached)) return true;
    }
    return false;
  }
  return s < screen.size() && screen[s] == expected && matchesFrom(shown, k + 1, screen, s + 1, reached);
}

void expectShownAsOnScreen(const std::vector<std::string>& shown, const std::vector<std::string>& screen,
                           const std::string& what) {
  std::size_t reached = 0;
  std::string text;
  for (const std::string& line : screen) text += line + "\n";
  EXPECT_TRUE(matchesFrom(shown, 0, screen, 0, reached))
      << what << ": the screen does not show line " << reached + 1 << " of the session as shown, \""
      << (reached < shown.size() ? shown[reached] : "") << "\"\n"
      << text;
}

#ifdef _WIN32
// Why the commands of the README and the guide are not followed here.
constexpr const char* kPosixShell =
    "the README and the guide show these commands for a POSIX shell (cd, ./ paths, redirections, \\ at the ends "
    "of lines); the guide's section on Windows says how to start the programs there";
#else
// Runs a shell command in `folder`; the exit status.
int runIn(const std::filesystem::path& folder, const std::string& command) {
  const std::string line = "cd '" + folder.string() + "' && " + command;
  const int raw = std::system(line.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

// What `make run` does, read from the Makefile: the folder that its
// prerequisite builds, the programs it builds there, and the command that
// starts the program.
struct MakeRun {
  std::string folder;
  std::set<std::string> programs;
  std::string start;
};

MakeRun makeRun() {
  const std::vector<std::string> lines = linesOf(readBytes(kSource / "Makefile"));
  const auto recipe = [&](const std::string& target) {
    std::vector<std::string> commands;
    std::size_t k = 0;
    while (k < lines.size() && !lines[k].starts_with(target + ":")) ++k;
    for (++k; k < lines.size() && lines[k].starts_with("\t"); ++k) commands.push_back(lines[k].substr(1));
    return commands;
  };
  MakeRun run;
  std::vector<std::string> commands = recipe("release");
  const std::vector<std::string> own = recipe("run");
  commands.insert(commands.end(), own.begin(), own.end());
  for (const std::string& command : commands) {
    const std::size_t build = command.find("cmake --build ");
    if (build != std::string::npos) {
      std::istringstream words(command.substr(build + 14));
      words >> run.folder;
      const std::size_t targets = command.find("--target ");
      std::istringstream names(command.substr(targets == std::string::npos ? command.size() : targets + 9));
      for (std::string name; names >> name;) run.programs.insert(name);
    }
  }
  EXPECT_FALSE(own.empty()) << "the Makefile has no run target";
  if (!own.empty()) run.start = own.back();
  return run;
}

// A fresh clone after `make run`: the tracked example files, and the build
// folder of `make run` holding the programs that this build made.
class FreshClone {
 public:
  FreshClone() : run_(makeRun()) {
    const std::filesystem::path examples = folder_.file("examples");
    std::filesystem::create_directory(examples);
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples")) {
      if (entry.path().extension() == ".DAT") continue;  // left by earlier runs, not in the repository
      std::filesystem::copy_file(entry.path(), examples / entry.path().filename());
    }
    std::filesystem::create_directory_symlink(PELLUCIDA_BINARY_DIR, folder_.file(run_.folder));
  }
  const std::filesystem::path& root() const { return folder_.path(); }
  const MakeRun& run() const { return run_; }

 private:
  TemporaryDirectory folder_;
  MakeRun run_;
};

TEST(Readme, MakeRunBuildsWhatTheReadmeRuns) {
  const MakeRun run = makeRun();
  EXPECT_EQ(run.folder, "build-release");
  EXPECT_EQ(run.programs, (std::set<std::string>{"pellucida", "csv2sys", "sys2csv", "fit2csv", "forestplot"}));
  EXPECT_EQ(run.start, "cd examples && ../" + run.folder + "/pellucida");
  // Every program the README runs by a path is one that `make run` built there.
  const std::string readme = readBytes(kSource / "README.md");
  for (const std::string& line : blockAfter(readme, "## Your own data")) {
    const std::string program = line.substr(0, line.find(' '));
    const std::size_t slash = program.find('/');
    ASSERT_NE(slash, std::string::npos) << line;
    EXPECT_EQ(program.substr(0, slash), run.folder) << line;
    EXPECT_TRUE(run.programs.contains(program.substr(slash + 1))) << line;
  }
}

// The examples' notes name the folder that `make run` builds in, and run
// the converter from there.
TEST(Readme, ExamplesNotesNameTheFolderOfMakeRun) {
  const MakeRun run = makeRun();
  const std::string notes = readBytes(kSource / "examples/README.md");
  EXPECT_NE(notes.find("`make run` builds the programs in the folder\n`" + run.folder + "/`"), std::string::npos);
  int converted = 0;
  for (const std::string& line : blockAfter(notes, "## Making the files again")) {
    if (!line.starts_with("../")) continue;
    EXPECT_TRUE(line.starts_with("../" + run.folder + "/csv2sys ")) << line;
    ++converted;
  }
  EXPECT_EQ(converted, 4);  // INFERT, BDENDO, BDENDO11 and RATS
}

TEST(Readme, FirstSessionShowsWhatTheProgramPrints) {
#ifdef _WIN32
  GTEST_SKIP() << kPosixShell;
#else
  FreshClone clone;
  const std::vector<std::string> shown = blockAfter(readBytes(kSource / "README.md"), "## A first session");
  const std::vector<std::string> typed = typedIn(shown);
  ASSERT_EQ(typed.size(), 6u);
  std::string input;
  for (const std::string& line : typed) input += line + "\n";
  std::ofstream(clone.root() / "typed.txt") << input;
  ASSERT_EQ(runIn(clone.root(), clone.run().start + " < ../typed.txt > ../screen.txt 2>&1"), 0);
  expectShownAsOnScreen(shown, asOnATerminal(readBytes(clone.root() / "screen.txt"), typed), "README");
#endif
}

TEST(Readme, OwnDataCommandsWorkAsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << kPosixShell;
#else
  FreshClone clone;
  std::ofstream(clone.root() / "mystudy.csv") << "SET,CASE,X\n1,1,3\n1,0,1\n2,1,2\n2,0,2\n2,0,0\n3,1,1\n3,0,0\n4,1,0\n4,0,2\n";
  const std::vector<std::string> commands = blockAfter(readBytes(kSource / "README.md"), "## Your own data");
  ASSERT_EQ(commands.size(), 2u);
  ASSERT_EQ(runIn(clone.root(), commands[0] + " > convert.txt 2>&1"), 0) << readBytes(clone.root() / "convert.txt");
  std::ofstream(clone.root() / "typed.txt") << "USE MYSTUDY\nMODEL CASE = CONSTANT + X\nSTRATUM SET\nESTIMATE\nQUIT\n";
  ASSERT_EQ(runIn(clone.root(), commands[1] + " < typed.txt > screen.txt 2>&1"), 0);
  const std::string screen = readBytes(clone.root() / "screen.txt");
  EXPECT_NE(screen.find("     9 records were read."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Dependent Variable =     CASE"), std::string::npos) << screen;
#endif
}

TEST(Readme, NamesThePlaceThatMessageGivesForProblems) {
  TemporaryDirectory folder;
  const ProgramRun run = runProgram(folder, "MESSAGE\nQUIT\n");
  ASSERT_NE(run.screen.find("c/o the project's issue tracker"), std::string::npos) << run.screen;
  ASSERT_NE(run.screen.find("(see README.md of the distribution)"), std::string::npos) << run.screen;
  const std::string readme = readBytes(kSource / "README.md");
  const std::size_t section = readme.find("## Reporting problems");
  ASSERT_NE(section, std::string::npos);
  EXPECT_NE(readme.find("issue tracker", section), std::string::npos);
  EXPECT_NE(readme.find("issues page", section), std::string::npos);
}

TEST(Guide, WalkFromRToAFittedModel) {
#ifdef _WIN32
  GTEST_SKIP() << kPosixShell;
#else
  const std::string guide = readBytes(kSource / "docs" / "user-guide.md");
  const std::string heading = "### From R, Stata or SPSS to PELLUCIDA";
  // The fixture is what the guide's R line writes, under the fixture's name.
  const std::vector<std::string> inR = blockAfter(guide, heading, 0);
  ASSERT_EQ(inR, std::vector<std::string>{"write.csv(infert, \"infert.csv\")"});
  EXPECT_NE(readBytes(kSource / "tests/tools/fixtures/make_converter_fixtures.sh")
                .find("write.csv(infert, \"infert_write_csv.csv\")"),
            std::string::npos);

  TemporaryDirectory folder;
  std::filesystem::copy_file(kSource / "tests/tools/fixtures/infert_write_csv.csv", folder.file("infert.csv"));
  const std::vector<std::string> conversion = blockAfter(guide, heading, 1);
  ASSERT_GE(conversion.size(), 2u);
  std::string command;
  std::size_t k = 0;
  for (; k < conversion.size(); ++k) {
    std::string line = conversion[k];
    if (k == 0) {
      ASSERT_TRUE(line.starts_with("$ csv2sys ")) << line;
      line = line.substr(2);
    }
    const bool continued = line.ends_with(" \\");
    command += continued ? line.substr(0, line.size() - 1) : line;
    if (!continued) break;
  }
  const std::string shownOutput = [&] {
    std::string text;
    for (++k; k < conversion.size(); ++k) text += conversion[k] + "\n";
    return text;
  }();
  ASSERT_EQ(runIn(folder.path(), "'" PELLUCIDA_BINARY_DIR "/'" + command + " > output.txt 2>&1"), 0)
      << folder.read("output.txt");
  EXPECT_EQ(folder.read("output.txt"), shownOutput);

  const std::vector<std::string> session = blockAfter(guide, heading, 2);
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(session.front(), "$ pellucida");
  const std::vector<std::string> shown(session.begin() + 1, session.end());
  const std::vector<std::string> typed = typedIn(shown);
  const ProgramRun run = [&] {
    std::string input;
    for (const std::string& line : typed) input += line + "\n";
    return runProgram(folder, input);
  }();
  EXPECT_EQ(run.status, 0);
  expectShownAsOnScreen(shown, asOnATerminal(run.screen, typed), "guide");
#endif
}

// The guide's worked example of thin data, typed as shown under --extended
// in a folder that holds the example RATS.SYS: the screen as the guide
// shows it.
TEST(Guide, ThinDataAsShown) {
#ifdef _WIN32
  GTEST_SKIP() << kPosixShell;
#else
  const std::string guide = readBytes(kSource / "docs" / "user-guide.md");
  const std::vector<std::string> session = blockAfter(guide, "### A worked example", 0);
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(session.front(), "$ pellucida --extended");
  TemporaryDirectory folder;
  std::filesystem::copy_file(kSource / "examples/RATS.SYS", folder.file("RATS.SYS"));
  const std::vector<std::string> shown(session.begin() + 1, session.end());
  const std::vector<std::string> typed = typedIn(shown);
  std::string input;
  for (const std::string& line : typed) input += line + "\n";
  const ProgramRun run = runProgram(folder, input, "--extended");
  EXPECT_EQ(run.status, 0);
  expectShownAsOnScreen(shown, asOnATerminal(run.screen, typed), "guide's thin data");
#endif
}

}  // namespace
}  // namespace pellucida::testing
