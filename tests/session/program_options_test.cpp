// The program's command line: its options, the limits they choose, what
// --help, --version and a wrong option print, and the banner's limitations
// under each set of limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "session/program_options.h"
#include "support/child_process.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

using Action = ProgramOptions::Action;

struct OptionCase {
  std::vector<std::string_view> arguments;
  Action action;
  bool extended;
  std::uint64_t memoryLimit;  // 0: none given
  const char* problem;
};

const OptionCase kOptionCases[] = {
    {{}, Action::Run, false, 0, ""},
    {{"--extended"}, Action::Run, true, 0, ""},
    {{"--extended", "--memory-limit", "64M"}, Action::Run, true, 64ULL << 20, ""},
    {{"--memory-limit=2G", "--extended"}, Action::Run, true, 2ULL << 30, ""},
    {{"--extended", "--memory-limit", "1500"}, Action::Run, true, 1500, ""},
    {{"--help"}, Action::ShowHelp, false, 0, ""},
    {{"--extended", "--version"}, Action::ShowVersion, true, 0, ""},
    {{"--bogus"}, Action::Refuse, false, 0, "unknown option --bogus"},
    {{"--extended", "-x"}, Action::Refuse, true, 0, "unknown option -x"},
    {{"DEMO"}, Action::Refuse, false, 0, "unexpected argument DEMO"},
    {{"--memory-limit", "64M"}, Action::Refuse, false, 64ULL << 20, "--memory-limit applies only with --extended"},
    {{"--extended", "--memory-limit"}, Action::Refuse, true, 0, "--memory-limit needs a size, such as 64M or 2G"},
    {{"--extended", "--memory-limit", "lots"}, Action::Refuse, true, 0, "--memory-limit: not a size: lots"},
};

// Each case runs the whole command line through readProgramOptions; a refused line still reports
// the extended flag and memory limit read before the refusal, so those fields are checked for
// every case.
TEST(ProgramOptions, EachCommandLineChoosesItsActionAndLimits) {
  for (const OptionCase& c : kOptionCases) {
    const ProgramOptions options = readProgramOptions(c.arguments);
    // Failures are labelled by the first argument only, or "(none)" for an empty line, so cases
    // sharing a first argument are told apart by their other fields in the message.
    const std::string line = c.arguments.empty() ? "(none)" : std::string(c.arguments.front());
    EXPECT_EQ(options.action, c.action) << line;
    EXPECT_EQ(options.extended, c.extended) << line;
    // A missing limit reads as 0 through value_or, matching the table's 0 for "none given".
    EXPECT_EQ(options.memoryLimit.value_or(0), c.memoryLimit) << line;
    EXPECT_EQ(options.problem, c.problem) << line;
  }
}

// The thread count is kept only with --extended, must lie from 1 to 1024, and otherwise comes from
// the processor count handed to limitsOf.
TEST(ProgramOptions, ThreadsAreCountedWithExtendedAndRefusedOtherwise) {
  const struct {
    std::vector<std::string_view> arguments;
    std::int32_t threads;  // 0: refused
    const char* problem;
  } kCases[] = {
      {{"--extended", "--threads", "3"}, 3, ""},
      {{"--threads=1", "--extended"}, 1, ""},
      {{"--extended", "--threads", "1024"}, 1024, ""},
      {{"--threads", "2"}, 0, "--threads applies only with --extended"},
      {{"--extended", "--threads"}, 0, "--threads needs a number, such as 4"},
      {{"--extended", "--threads", "0"}, 0, "--threads: not a number of threads from 1 to 1024: 0"},
      {{"--extended", "--threads", "-2"}, 0, "--threads: not a number of threads from 1 to 1024: -2"},
      {{"--extended", "--threads", "two"}, 0, "--threads: not a number of threads from 1 to 1024: two"},
      {{"--extended", "--threads=1025"}, 0, "--threads: not a number of threads from 1 to 1024: 1025"},
      {{"--extended", "--threads="}, 0, "--threads: not a number of threads from 1 to 1024: "},
      {{"--extended", "--threadsX"}, 0, "unknown option --threadsX"},
  };
  for (const auto& c : kCases) {
    const ProgramOptions options = readProgramOptions(c.arguments);
    const std::string line = std::string(c.arguments.back());
    // The expected action follows from the count: a positive count means Run, while 0 marks a
    // refused line that must carry its problem text.
    EXPECT_EQ(options.action, c.threads > 0 ? Action::Run : Action::Refuse) << line;
    EXPECT_EQ(options.problem, c.problem) << line;
    if (c.threads > 0) {
      // An explicit count wins over the eight processors passed here, so "1024" yields 1024 and
      // "1" yields 1.
      EXPECT_EQ(limitsOf(options, 1ULL << 34, 8).threads, c.threads) << line;
    }
  }
  // By default one per processor the process may use; the fixed limits
  // share nothing.
  const std::vector<std::string_view> extended = {"--extended"};
  // With --extended and no count, six processors give six threads, and a processor count of 0
  // still gives one thread.
  EXPECT_EQ(limitsOf(readProgramOptions(extended), 1ULL << 34, 6).threads, 6);
  EXPECT_EQ(limitsOf(readProgramOptions(extended), 1ULL << 34, 0).threads, 1);
  // The fixed limits take one thread even when six processors are offered.
  EXPECT_EQ(limitsOf(readProgramOptions(std::vector<std::string_view>{}), 1ULL << 34, 6).threads, 1);
}

// One size text and the bytes readMemorySize should return, with 0 standing for refusal.
struct SizeCase {
  const char* text;
  std::uint64_t bytes;  // 0: refused
};

// Suffixes K, M and G in either case, optionally followed by B, multiply by 2^10, 2^20 and 2^30;
// for example "64M" is 64 × 1048576 = 67108864 bytes. Zero, fractions, signs, "T" and a doubled B
// are refused, as are values past 2^64 − 1: "17179869184G" is 2^34 × 2^30 = 2^64.
const SizeCase kSizes[] = {
    {"65536", 65536},        {"64K", 64ULL << 10}, {"64k", 64ULL << 10},  {"64KB", 64ULL << 10},
    {"64M", 64ULL << 20},    {"2G", 2ULL << 30},   {"2gb", 2ULL << 30},   {"100B", 100},
    {"0", 0},                {"", 0},              {"M", 0},              {"64T", 0},
    {"64MBB", 0},            {"1.5G", 0},          {"-1", 0},             {"99999999999999999999", 0},
    {"17179869184G", 0},
};

TEST(ProgramOptions, MemorySizesAreWholeNumbersOfBytesKilobytesMegabytesOrGigabytes) {
  for (const SizeCase& c : kSizes) EXPECT_EQ(readMemorySize(c.text).value_or(0), c.bytes) << c.text;
}

// 1ULL << 34 is the machine memory passed to limitsOf, here 16G.
TEST(ProgramOptions, TheLimitsAreTheFixedDesignOrAMemoryCeiling) {
  const ProgramLimits fixed = limitsOf(readProgramOptions(std::vector<std::string_view>{}), 1ULL << 34);
  EXPECT_FALSE(fixed.extended);
  EXPECT_EQ(fixed.maxTerms, 20);
  EXPECT_EQ(fixed.maxStrata, 500);
  EXPECT_EQ(fixed.maxStratumSize, 10);
  EXPECT_EQ(fixed.valueStoreSize, 6200);

  const std::vector<std::string_view> extended = {"--extended"};
  const ProgramLimits physical = limitsOf(readProgramOptions(extended), 1ULL << 34);
  EXPECT_TRUE(physical.extended);
  EXPECT_EQ(physical.maxTerms, 42);
  // With no --memory-limit, the ceiling is the machine memory itself.
  EXPECT_EQ(physical.memoryCeiling, 1ULL << 34);
  const std::vector<std::string_view> limited = {"--extended", "--memory-limit", "64M"};
  EXPECT_EQ(limitsOf(readProgramOptions(limited), 1ULL << 34).memoryCeiling, 64ULL << 20);
  // The machine's memory is kept beside a ceiling set above it, which EXACT
  // must not advise raising.
  const std::vector<std::string_view> above = {"--extended", "--memory-limit", "64G"};
  // A ceiling above the machine's memory (64G against 16G) is kept as given rather than lowered,
  // and the machine's size is stored beside it.
  EXPECT_EQ(limitsOf(readProgramOptions(above), 1ULL << 34).memoryCeiling, 64ULL << 30);
  EXPECT_EQ(limitsOf(readProgramOptions(above), 1ULL << 34).machineMemory, 1ULL << 34);
}

// The limitations block of the banner: the four lines after the
// acknowledgement.
std::string limitationsOf(const ProgramLimits& limits) {
  const std::string screen = startUpScreen(ordinaryTime(), limits);
  // The block runs from its heading to the end of the start-up screen; a screen without the
  // heading gives an empty string, so the comparison fails visibly instead of throwing.
  const std::size_t start = screen.find("    Limitations:");
  return start == std::string::npos ? std::string() : screen.substr(start);
}

TEST(ProgramOptions, TheBannerStatesTheLimitsInForce) {
  EXPECT_EQ(limitationsOf(kFixedLimits),
            "    Limitations:      20 predictor variables\r\n"
            "                     500 strata\r\n"
            "                      10 cases + controls per stratum\r\n"
            "                    6000 subjects * predictor variables\r\n");
  // Each ceiling is printed in the largest unit that divides it exactly. For example, 24G + 5M + 7
  // bytes prints as 24 × 1024 + 5 = 24581M with the 7 bytes dropped, and 1500, which is not a
  // multiple of 1024, stays in bytes.
  const struct {
    std::uint64_t ceiling;
    const char* memory;
  } kCeilings[] = {{64ULL << 20, "64M"}, {3ULL << 30, "3G"}, {(24ULL << 30) + (5ULL << 20) + 7, "24581M"},
                   {1500, "1500"},       {64ULL << 10, "64K"}};
  for (const auto& c : kCeilings) {
    EXPECT_EQ(limitationsOf(extendedLimits(c.ceiling)),
              std::string("    Limitations:      42 predictor variables\r\n"
                          "                     any number of strata\r\n"
                          "                     any number of cases + controls per stratum\r\n"
                          "                     subjects * predictor variables within ") +
                  c.memory + " of memory\r\n")
        << c.memory;
  }
}

// The built program with arguments: its exit status, standard output and
// standard error apart.
struct CommandLineRun {
  // Stays -1 unless the child's exit code is copied in.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program in a fresh temporary folder, splitting the text into arguments with
// wordsOf; the input "QUIT\n" ends at once any session the arguments let start.
CommandLineRun runWithArguments(const std::string& arguments) {
  TemporaryDirectory folder;
  ChildSetup setup;
  setup.program = builtProgram("pellucida");
  setup.arguments = wordsOf(arguments);
  setup.folder = folder.path();
  const ChildRun child = runChild(setup, "QUIT\n");
  return {child.exitCode, child.out, child.err};
}

// Expected byte for byte: on standard output for --help, and after the problem line on standard
// error for a refused command line.
constexpr std::string_view kUsage =
    "Usage: pellucida [--extended [--memory-limit SIZE] [--threads N]]\n"
    "       pellucida --help | --version\n"
    "\n"
    "Fits conditional logistic regression models to matched case-control data.\n"
    "Commands are typed at the prompt or read from batch files; HELP lists them.\n"
    "\n"
    "  --extended           lift the fixed limits (20 terms, 500 strata, 10 cases +\n"
    "                       controls per stratum, 6000 subjects * predictor\n"
    "                       variables): models of up to 42 terms, and as many\n"
    "                       strata and records as memory holds\n"
    "  --memory-limit SIZE  with --extended: the memory the data may take, in\n"
    "                       bytes or with K, M or G (64M, 2G); by default the\n"
    "                       machine's physical memory\n"
    "  --threads N          with --extended: the threads that share a fit of data\n"
    "                       beyond the fixed limits, and EXACT's terms (the same\n"
    "                       results for any number); by default one per processor\n"
    "  --help               show this text and exit\n"
    "  --version            show the version and exit\n";

// Help and version exit with status 0 and write nothing to standard error. Each refusal exits with
// status 2, writes nothing to standard output, and prints "pellucida: " with the problem and then
// the usage. "--memory-limit 0" is refused here just as readMemorySize refuses "0".
TEST(ProgramOptions, HelpVersionAndAWrongOptionPrintAndExitWithoutASession) {
  const CommandLineRun help = runWithArguments("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");

  const CommandLineRun version = runWithArguments("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "PELLUCIDA, Conditional Logistic Regression, Version 1.00\n");
  EXPECT_EQ(version.err, "");

  const struct {
    const char* arguments;
    const char* problem;
  } kRefused[] = {{"--bogus", "unknown option --bogus"},
                  {"--memory-limit 64M", "--memory-limit applies only with --extended"},
                  {"--extended --memory-limit 0", "--memory-limit: not a size: 0"},
                  {"--threads 2", "--threads applies only with --extended"},
                  {"--extended --threads 0", "--threads: not a number of threads from 1 to 1024: 0"},
                  {"--extended --threads x", "--threads: not a number of threads from 1 to 1024: x"}};
  for (const auto& c : kRefused) {
    const CommandLineRun refused = runWithArguments(c.arguments);
    EXPECT_EQ(refused.status, 2) << c.arguments;
    EXPECT_EQ(refused.out, "") << c.arguments;
    EXPECT_EQ(refused.err, "pellucida: " + std::string(c.problem) + "\n" + std::string(kUsage)) << c.arguments;
  }
}

// A started session's banner uses CR LF endings; the 64M ceiling appears in the extended
// limitations line, while no arguments keeps the fixed 6000 line.
TEST(ProgramOptions, TheExtendedProgramRunsItsSessionUnderTheCeilingGiven) {
  const CommandLineRun run = runWithArguments("--extended --memory-limit 64M");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("within 64M of memory\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  const CommandLineRun plain = runWithArguments("");
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find(" 6000 subjects * predictor variables\r\n"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace pellucida::testing
