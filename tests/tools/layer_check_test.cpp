// scripts/check-layers over small trees of its own: an include that points
// up the layers fails with its file and line, one that points down or stays
// in its layer passes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tool_runner.h"

namespace pellucida::testing {
namespace {

// Every test here runs the bash script, so SetUp skips them all on Windows, and a skip in SetUp
// stops the test body from running.
class LayerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "scripts/check-layers is a bash script of the build machine; the includes are the same for "
                    "every system, and the IncludesPointDown test checks them there";
#endif
  }
};

// What one run of the script gave: its exit code and its standard output and error together.
// exitCode stays -1 when the script did not exit normally, so no expected code of 0 or 1 can match
// it.
struct LayerRun {
  int exitCode = -1;
  std::string out;
};

// Writes a file of the tree holding one include.
void writeIncluding(const ToolFolder& folder, const std::string& file, const std::string& include) {
  const std::filesystem::path path = folder.file(file);
  // Files sit several folders deep, such as src/estimation/likelihood/, so their folders are made
  // first.
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, "// A file of the tree.\n#pragma once\n#include \"" + include + "\"\n");
}

// Runs the check over the tree of `folder`.
LayerRun runCheck(const ToolFolder& folder) {
  LayerRun run;
#ifndef _WIN32
  // The output file lies inside the checked tree, and stdout and stderr both go into it, so the
  // expected messages can be compared with the order the script printed them in.
  const std::filesystem::path out = folder.file("check.out");
  // Every path is shell-quoted, because the temporary folder's path may hold spaces.
  const std::string command = shellQuoted(std::string(PELLUCIDA_SOURCE_DIR) + "/scripts/check-layers") + " " +
                              shellQuoted(folder.file("").string()) + " >" + shellQuoted(out.string()) + " 2>&1";
  const int status = std::system(command.c_str());
  // A run stopped by a signal counts as -1, not as a pass or a fail.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
#else
  // Never reached in a test, because SetUp skips first; this only keeps `folder` from being
  // unused.
  static_cast<void>(folder);
#endif
  return run;
}

// Writes one file holding one include into an otherwise empty project and
// runs the check over it.
LayerRun checkTree(const ToolFolder& folder, const std::string& file, const std::string& include) {
  // Only this one file is written before the run, so a pass or fail comes from its include alone.
  writeIncluding(folder, file, include);
  return runCheck(folder);
}

// Each case expects exit code 1 and compares only the first line printed.
TEST_F(LayerCheck, UpwardIncludesFailWithTheirFileAndLine) {
  struct Case {
    const char* file;
    const char* include;
    // Ends in '\n', because the compared text keeps the first line's newline.
    const char* message;  // the first line printed
  };
  const Case kCases[] = {
      {"src/platform/platform.h", "report/fixed_format.h",
       "src/platform/platform.h:3: platform includes \"report/fixed_format.h\" from report, a layer above it\n"},
      {"src/model/fit.cpp", "session/session.h",
       "src/model/fit.cpp:3: model includes \"session/session.h\" from session, a layer above it\n"},
      {"src/report/report.cpp", "session/commands/handlers.h",
       "src/report/report.cpp:3: report includes \"session/commands/handlers.h\" from session, a layer above it\n"},
      {"src/estimation/fit.h", "model/model.h",
       "src/estimation/fit.h:3: estimation includes \"model/model.h\" from model, a layer above it\n"},
      {"src/program_limits.h", "platform/byte_io.h",
       "src/program_limits.h:3: program_limits.h includes \"platform/byte_io.h\" from platform, a layer above it\n"},
      {"src/session/session.cpp", "main.cpp",
       "src/session/session.cpp:3: session includes \"main.cpp\" from main.cpp, a layer above it\n"},
      {"src/results/results_reader.cpp", "model/fit_report.h",
       "src/results/results_reader.cpp:3: results includes \"model/fit_report.h\" from model, a layer above it\n"},
      {"src/results/line_stream.h", "estimation/fit_types.h",
       "src/results/line_stream.h:3: results includes \"estimation/fit_types.h\" from estimation, a layer above "
       "it\n"},
      {"src/datafile/sys_file_reader.cpp", "results/line_stream.h",
       "src/datafile/sys_file_reader.cpp:3: datafile includes \"results/line_stream.h\" from results, a layer above "
       "it\n"},
      {"src/datafile/reader.cpp", "reader_parts.h",
       "src/datafile/reader.cpp:3: includes \"reader_parts.h\", which is in no layer of src/\n"},
      // The rooms of estimation/.
      {"src/estimation/likelihood/strata_sums.cpp", "estimation/fit/newton_raphson_fit.h",
       "src/estimation/likelihood/strata_sums.cpp:3: estimation/likelihood includes "
       "\"estimation/fit/newton_raphson_fit.h\" from estimation/fit, a room above it\n"},
      {"src/estimation/fit_types.h", "estimation/likelihood/likelihood_shell.h",
       "src/estimation/fit_types.h:3: estimation includes \"estimation/likelihood/likelihood_shell.h\" from "
       "estimation/likelihood, a room above it\n"},
      {"src/estimation/separation/separation.cpp", "estimation/exact/exact_types.h",
       "src/estimation/separation/separation.cpp:3: estimation/separation includes "
       "\"estimation/exact/exact_types.h\" from estimation/exact, a room above it\n"},
      {"src/estimation/exact/exact_types.h", "estimation/bootstrap/resampling.h",
       "src/estimation/exact/exact_types.h:3: includes \"estimation/bootstrap/resampling.h\", which is in no room "
       "of estimation/\n"},
      {"src/estimation/bootstrap/resampling.cpp", "estimation/fit_types.h",
       "src/estimation/bootstrap/resampling.cpp: in no room of estimation/ (estimation/bootstrap)\n"},
  };
  // Each case gets a fresh ToolFolder, so no case sees another case's files.
  for (const Case& c : kCases) {
    // A failure names the case's file, since the same expectations run for every case.
    SCOPED_TRACE(c.file);
    const ToolFolder folder;
    const LayerRun run = checkTree(folder, c.file, c.include);
    EXPECT_EQ(run.exitCode, 1);
    // Takes the text up to and including the first '\n'. When nothing is printed, find returns
    // npos, npos + 1 wraps to 0, and the empty string then fails against the message.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.message);
  }
}

// A passing check must print nothing at all and exit with 0.
TEST_F(LayerCheck, IncludesWithinALayerOrDownwardPass) {
  struct Case {
    const char* file;
    const char* include;
  };
  // Include paths are written from src/, even in the files under tools/.
  const Case kCases[] = {
      {"src/platform/platform.h", "platform/line_source.h"},
      {"src/platform/platform.h", "program_limits.h"},
      {"src/report/typed_input.h", "platform/line_source.h"},
      {"src/model/fit_report.h", "datafile/variable_directory.h"},
      {"src/results/results_reader.cpp", "datafile/variable_name.h"},
      {"src/results/results_reader.cpp", "report/line_match.h"},
      {"src/results/results_reader.cpp", "results/line_stream.h"},
      {"src/model/analysis_set.cpp", "results/results_reader.h"},
      {"tools/fit2csv.cpp", "results/results_reader.h"},
      {"src/session/commands/use_command.cpp", "session/session.h"},
      {"src/session/session.cpp", "session/commands/handlers.h"},
      {"src/main.cpp", "session/session.h"},
      {"tools/csv2sys.cpp", "session/session.h"},
      {"src/estimation/fit/newton_raphson_fit.cpp", "estimation/likelihood/strata_blocks.h"},
      {"src/estimation/likelihood/strata_blocks.h", "estimation/likelihood/strata_sums.h"},
      {"src/estimation/exact/exact_conditional.cpp", "estimation/work_team.h"},
      {"src/estimation/separation/separation.h", "estimation/fit_types.h"},
      {"src/model/analysis_set.cpp", "estimation/work_team.h"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const ToolFolder folder;
    const LayerRun run = checkTree(folder, c.file, c.include);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
  }
}

// Several files are written into one tree before a single run. The expected output gives the whole
// circle by its units, each a header and its source as one name without an extension.
TEST_F(LayerCheck, AnIncludeCircleWithinEstimationFailsNamingIt) {
  struct Include {
    const char* file;
    const char* include;
  };
  struct Case {
    const char* what;
    std::vector<Include> files;
    // Both lines the script prints are compared in full, not just the first.
    const char* out;  // empty: the check passes
  };
  const Case kCases[] = {
      {"a header and its source are one: the source includes the other's header, whose source includes this one's",
       {{"src/estimation/likelihood/shell.h", "estimation/fit_types.h"},
        {"src/estimation/likelihood/shell.cpp", "estimation/likelihood/kernel.h"},
        {"src/estimation/likelihood/kernel.h", "estimation/fit_types.h"},
        {"src/estimation/likelihood/kernel.cpp", "estimation/likelihood/shell.h"}},
       "include circle: estimation/likelihood/kernel -> estimation/likelihood/shell -> "
       "estimation/likelihood/kernel\n"
       "Includes within estimation/ must not go round in a circle (a header and its source as one)\n"},
      {"three units of one room",
       {{"src/estimation/exact/counting.h", "estimation/exact/stores.h"},
        {"src/estimation/exact/stores.h", "estimation/exact/inference.h"},
        {"src/estimation/exact/inference.cpp", "estimation/exact/counting.h"}},
       "include circle: estimation/exact/counting -> estimation/exact/stores -> estimation/exact/inference -> "
       "estimation/exact/counting\n"
       "Includes within estimation/ must not go round in a circle (a header and its source as one)\n"},
      {"includes in one direction, and a source that includes its own header",
       {{"src/estimation/likelihood/shell.h", "estimation/fit_types.h"},
        {"src/estimation/likelihood/shell.cpp", "estimation/likelihood/shell.h"},
        {"src/estimation/likelihood/kernel.h", "estimation/likelihood/shell.h"},
        {"src/estimation/likelihood/kernel.cpp", "estimation/likelihood/kernel.h"}},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ToolFolder folder;
    // All the files of a case are written before the check runs once over them.
    for (const Include& file : c.files) writeIncluding(folder, file.file, file.include);
    const LayerRun run = runCheck(folder);
    // The first character of `out` chooses the expected code: an empty text means 0, any text
    // means 1.
    EXPECT_EQ(run.exitCode, c.out[0] == '\0' ? 0 : 1);
    EXPECT_EQ(run.out, c.out);
  }
}

// Both checks run over the same folder, so the second tree still holds csv2sys.cpp and
// tool_files.h. Its failure can only come from sys2csv.cpp's include of a header that does not
// exist.
TEST_F(LayerCheck, AToolMayIncludeItsOwnHeaders) {
  const ToolFolder folder;
  // tools/ is made before the header is written, because writeFile is called here directly, not
  // through writeIncluding.
  std::filesystem::create_directories(folder.file("tools"));
  writeFile(folder.file("tools/tool_files.h"), "#pragma once\n");
  EXPECT_EQ(checkTree(folder, "tools/csv2sys.cpp", "tool_files.h").exitCode, 0);
  EXPECT_EQ(checkTree(folder, "tools/sys2csv.cpp", "no_such_header.h").exitCode, 1);
}

}  // namespace
}  // namespace pellucida::testing
