// fit2csv on results files, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/session_harness.h"
#include "support/sys_fixture.h"
#include "tools/tool_runner.h"

namespace pellucida::testing {
namespace {

// Every fixture path below is built from the source directory given by PELLUCIDA_SOURCE_DIR, so
// the tests read the checked-in files rather than copies.
const std::filesystem::path kSource(PELLUCIDA_SOURCE_DIR);
const std::string kDemo = (kSource / "tests/examples/DEMO.expected.DAT").string();
const std::string kResults = (kSource / "tests/results/fixtures").string();

// Twenty-two columns: thirteen for the estimate and its limits, then LR, method, log-likelihood,
// limits, DROP and infinity columns. Rows end in CRLF, so every expected row below has exactly 21
// commas and a \r\n.
const std::string kHeader =
    "fit,dependent,term,coefficient,se,coef_se,p,level,lower,upper,odds_ratio,odds_ratio_lower,odds_ratio_upper,"
    "lr_statistic,lr_p,method,log_likelihood_start,log_likelihood,limits_method,drop_statistic,drop_p,infinite\r\n";

// The demonstration's DEMO.DAT: the fit at the 90% level and its LR table.
const std::string kDemoCsv =
    kHeader +
    "1,CASE,SPONT,1.9517,0.3768,5.1804,0.0000,90.0,1.3320,2.5714,7.0408,3.7887,13.0845,87.7775,0.0000"
        ",maximum likelihood,,,Wald,,,\r\n"
    "1,CASE,INDUCED,1.3749,0.3852,3.5694,0.0004,90.0,0.7413,2.0085,3.9548,2.0987,7.4523,27.5656,0.0000"
        ",maximum likelihood,,,Wald,,,\r\n"
    "1,CASE,SPONT*INDUCED,0.1068,0.4435,0.2407,0.8098,90.0,-0.6227,0.8363,1.1127,0.5365,2.3078,0.0699,0.7915"
        ",maximum likelihood,,,Wald,,,\r\n";

// Runs the tool twice on the same input: once with only the results file, and once with a second
// argument that names the output file. Both runs must give the same bytes.
TEST(Fit2csv, DemoResultsFileGivesItsExactCsv) {
  ToolFolder folder;
  const ToolRun toStdout = folder.run("fit2csv", {kDemo});
  // Streaming err on failure shows the tool's own reason beside the status.
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_EQ(toStdout.err, "");
  EXPECT_EQ(toStdout.out, kDemoCsv);

  // With an output file named, stdout must stay empty, and the file must hold exactly what stdout
  // held in the first run.
  const ToolRun toFile = folder.run("fit2csv", {kDemo, folder.file("demo.csv")});
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(readFile(folder.file("demo.csv")), kDemoCsv);
}

// Missing numbers are empty cells: asterisks, "Too big to print.", dots;
// a fit without report gives no row and a note; LR tables alone give the
// LR columns.
TEST(Fit2csv, MissingNumbersAreEmptyCells) {
  // notes holds the expected stderr after the folder path has been stripped; an empty string means
  // the run must print no note at all.
  struct Case {
    const char* file;
    std::string csv;
    std::string notes;
  };
  // In LARGE.DAT, cells go empty from some column onward as printed numbers run out. For example,
  // fit 2's S100 row keeps upper 267.6651 and then has six empty cells before the method.
  // PRODUCTS.DAT keeps the LR columns while se through odds_ratio_upper are empty. LRONLY.DAT
  // fills only the fit number, term, LR and method columns.
  const Case cases[] = {
      {"LARGE.DAT",
       kHeader +
           "1,CASE,S5,9.9294,1.7622,5.6346,0.0000,95.0,6.4755,13.3833,20524.5618,649.0430,,,"
               ",maximum likelihood,,,Wald,,,\r\n"
           "1,CASE,INDUCED,1.4090,0.3607,3.9062,0.0001,95.0,0.7020,2.1160,4.0919,2.0178,8.2978,,"
               ",maximum likelihood,,,Wald,,,\r\n"
           "2,CASE,S100,198.5876,35.2443,5.6346,0.0000,95.0,129.5100,267.6651,,,,,,maximum likelihood,,,Wald,,,\r\n"
           "2,CASE,INDUCED,1.4090,0.3607,3.9062,0.0001,95.0,0.7020,2.1160,4.0919,2.0178,8.2978,,"
               ",maximum likelihood,,,Wald,,,\r\n"
           "3,CASE,S45K,89364.4876,15859.9536,5.6346,0.0000,90.0,63277.1853,,,,,,,maximum likelihood,,,Wald,,,\r\n"
           "3,CASE,INDUCED,1.4090,0.3607,3.9062,0.0001,90.0,0.8157,2.0023,4.0919,2.2607,7.4063,,"
               ",maximum likelihood,,,Wald,,,\r\n",
       ""},
      {"PRODUCTS.DAT",
       kHeader +
           "1,CASE,AGE,0.0000,,,,95.0,,,,,,0.0000,1.0000,maximum likelihood,,,Wald,,,\r\n"
           "1,CASE,SPONT,1.9488,0.3764,5.1774,0.0000,95.0,1.2111,2.6866,7.0204,3.3571,14.6813,87.5167,0.0000"
               ",maximum likelihood,,,Wald,,,\r\n"
           "1,CASE,INDUCED,1.3726,0.3842,3.5731,0.0004,95.0,0.6197,2.1255,3.9457,1.8583,8.3774,27.4451,0.0000"
               ",maximum likelihood,,,Wald,,,\r\n"
           "1,CASE,SPONT*INDUCED*PARITY,0.0314,0.1217,0.2580,0.7964,95.0,-0.2071,0.2699,1.0319,0.8129,1.3098,0.0817,"
           "0.7750,maximum likelihood,,,Wald,,,\r\n"
           "1,CASE,EDUC,0.0000,,,,95.0,,,,,,0.0000,1.0000,maximum likelihood,,,Wald,,,\r\n",
       ""},
      {"FAILED.DAT",
       kHeader +
           "4,CASE,SPONT,1.9859,0.3524,5.6346,0.0000,95.0,1.2951,2.6767,7.2854,3.6514,14.5363,90.9614,0.0000"
               ",maximum likelihood,,,Wald,,,\r\n"
           "4,CASE,INDUCED,1.4090,0.3607,3.9062,0.0001,95.0,0.7020,2.1160,4.0919,2.0178,8.2978,28.9992,0.0000"
               ",maximum likelihood,,,Wald,,,\r\n",
       "fit2csv: FAILED.DAT: fit 1 (line 2) has no report: the fit failed, and its message went to the screen\n"
       "fit2csv: FAILED.DAT: fit 2 (line 15) has no report: the fit failed, and its message went to the screen\n"},
      {"FAILED.screen",
       kHeader +
           "4,CASE,SPONT,1.9859,0.3524,5.6346,0.0000,95.0,1.2951,2.6767,7.2854,3.6514,14.5363,90.9614,0.0000"
               ",maximum likelihood,,,Wald,,,\r\n"
           "4,CASE,INDUCED,1.4090,0.3607,3.9062,0.0001,95.0,0.7020,2.1160,4.0919,2.0178,8.2978,28.9992,0.0000"
               ",maximum likelihood,,,Wald,,,\r\n",
       "fit2csv: FAILED.screen: fit 1 (line 5) has no report: the fit failed with the message \"A stratum has more "
       "than 10 cases + controls.\"\n"
       "fit2csv: FAILED.screen: fit 2 (line 23) has no report: the fit failed with the message \"PELLUCIDA did not "
       "converge.\"\n"},
      {"LRONLY.DAT", kHeader + "1,,SPONT,,,,,,,,,,,90.9614,0.0000,maximum likelihood,,,,,,\r\n"
                       "1,,INDUCED,,,,,,,,,,,28.9992,0.0000,maximum likelihood,,,,,,\r\n", ""},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps one case's files from being seen by the next.
    ToolFolder folder;
    // The fixture is copied into the folder so that the path the tool prints in its notes is the
    // folder's own path, which the loop below can strip.
    std::filesystem::copy_file(std::filesystem::path(kResults) / c.file, folder.file(c.file));
    const ToolRun run = folder.run("fit2csv", {folder.file(c.file)});
    EXPECT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
    EXPECT_EQ(run.out, c.csv) << c.file;
    // The notes name the file by the full path it was given. Removing that prefix leaves lines
    // such as "fit2csv: FAILED.DAT: ...", which can be compared exactly.
    std::string notes = run.err;
    // Each pass searches from the start again and erases one occurrence, so the loop ends only
    // when no copy of the prefix is left.
    for (std::size_t at; (at = notes.find(folder.file("").string())) != std::string::npos;) {
      notes.erase(at, folder.file("").string().size());
    }
    EXPECT_EQ(notes, c.notes) << c.file;
  }
}

// The same as JSON, with the data summary, the progress and the statistics
// of each fit, and every LR table (fixtures/DEMO.json, checked by hand
// against DEMO.DAT).
TEST(Fit2csv, JsonHoldsTheFitLevelStatisticsToo) {
  ToolFolder folder;
  // --json comes before the file. The whole stdout is compared byte for byte with the stored JSON,
  // so any change in indentation or member order fails this test.
  const ToolRun run = folder.run("fit2csv", {"--json", kDemo});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, readFile(kSource / "tests/tools/fixtures/DEMO.json"));
}

// Thin data (fixtures THIN.DAT, made under --extended): the separated fit's
// dependent variable and terms, which here all go to infinity, the method
// and log-likelihoods of each fit, how its limits were found, and its DROP
// tables.
TEST(Fit2csv, ThinDataGiveTheirMethodsSeparationAndDropTables) {
  ToolFolder folder;
  // THIN.DAT is read from the fixtures directory in place; this test checks no notes, so the path
  // need not be stripped.
  const std::string thin = (std::filesystem::path(kResults) / "THIN.DAT").string();
  const ToolRun csv = folder.run("fit2csv", {thin});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  // Fit 1 is separated: its rows carry only the dependent variable, term, method and infinite
  // column. Fits 2 and 3 repeat their log-likelihoods and limits method on every row of the fit.
  // The Firth fit has empty LR cells and profile limits, while the maximum likelihood fit has Wald
  // limits.
  EXPECT_EQ(csv.out,
            kHeader +
                "1,Y,W,,,,,,,,,,,,,maximum likelihood,,,,,,minus infinity\r\n"
                "1,Y,W*X,,,,,,,,,,,,,maximum likelihood,,,,,,plus infinity\r\n"
                "2,CASE,SPONT,1.1194,0.2363,4.7380,0.0000,95.0,0.6563,1.5825,3.0630,1.9277,4.8669,28.8371,0.0000,"
                "maximum likelihood,-90.7794,-72.0238,Wald,28.2715,0.0000,\r\n"
                "2,CASE,SPONT*INDUCED,0.7544,0.4241,1.7787,0.0753,95.0,-0.0769,1.5856,2.1262,0.9260,4.8820,3.8115,"
                "0.0509,maximum likelihood,-90.7794,-72.0238,Wald,3.7489,0.0528,\r\n"
                "3,CASE,SPONT,1.0895,0.2327,4.6810,0.0000,95.0,0.6607,1.5754,2.9728,1.9362,4.8328,,,"
                "Firth,-87.9641,-69.6984,profile,27.7582,0.0000,\r\n"
                "3,CASE,SPONT*INDUCED,0.6852,0.4113,1.6658,0.0677,95.0,-0.0465,1.5800,1.9842,0.9545,4.8550,,,"
                "Firth,-87.9641,-69.6984,profile,3.3383,0.0677,\r\n");

  // Both runs use the same folder; neither names an output file, so nothing is written there.
  const ToolRun json = folder.run("fit2csv", {"--json", thin});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // Each fragment carries its exact indentation and line breaks, so a match also pins the member's
  // nesting depth and the order of neighbouring members, not just its presence.
  for (const char* member : {
           "      \"outcome\": \"separated\",\n",
           "      \"method\": \"maximum likelihood\",\n      \"log_likelihood_start\": null,\n"
           "      \"log_likelihood\": null,\n      \"dependent\": \"Y\",\n"
           "      \"infinite_terms\": [\n        \"W\",\n        \"W*X\"\n      ],\n"
           "      \"terms\": [\n        {\n          \"term\": \"W\",\n          \"coefficient\": null,\n",
           "      \"method\": \"maximum likelihood\",\n      \"log_likelihood_start\": -90.7794,\n"
           "      \"log_likelihood\": -72.0238,\n",
           "      \"method\": \"Firth\",\n      \"log_likelihood_start\": -87.9641,\n"
           "      \"log_likelihood\": -69.6984,\n",
           "          \"lr_p\": null,\n          \"limits_method\": \"profile\"\n",
           "          \"lr_p\": 0.0509,\n          \"limits_method\": \"Wald\"\n",
           "      \"drop_tables\": [\n        {\n          \"line\": 214,\n          \"rows\": [\n"
           "            {\n              \"term\": \"SPONT\",\n              \"statistic\": 27.7582,\n"
           "              \"p\": 0.0000\n            },\n"
           "            {\n              \"term\": \"SPONT*INDUCED\",\n              \"statistic\": 3.3383,\n"
           "              \"p\": 0.0677\n            }\n          ]\n        }\n      ]\n",
       }) {
    // The full output is streamed on a miss so the actual layout can be compared with the
    // fragment.
    EXPECT_NE(json.out.find(member), std::string::npos) << member << "\n" << json.out;
  }
}

// A separated fit lists every term of its model, in its order, with the
// dependent variable: those that go to infinity say which way, the others
// have an empty "infinite" (SEPARATED.DAT: X separates the pairs beside W
// and W*W).
TEST(Fit2csv, ASeparatedFitListsEveryTermOfItsModel) {
  ToolFolder folder;
  const std::string separated = (std::filesystem::path(kResults) / "SEPARATED.DAT").string();
  // X is the only term marked infinite; W and W*W still get rows, in model order, with every
  // number cell empty.
  const ToolRun csv = folder.run("fit2csv", {separated});
  EXPECT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, kHeader +
                         "1,Y,W,,,,,,,,,,,,,maximum likelihood,,,,,,\r\n"
                         "1,Y,W*W,,,,,,,,,,,,,maximum likelihood,,,,,,\r\n"
                         "1,Y,X,,,,,,,,,,,,,maximum likelihood,,,,,,plus infinity\r\n");
  const ToolRun json = folder.run("fit2csv", {"--json", separated});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // The JSON must list X alone under infinite_terms, yet give each term, W*W included, a terms
  // entry with a null coefficient.
  for (const char* member : {
           "      \"dependent\": \"Y\",\n      \"infinite_terms\": [\n        \"X\"\n      ],\n",
           "          \"term\": \"W*W\",\n          \"coefficient\": null,\n",
           "          \"term\": \"X\",\n          \"coefficient\": null,\n",
       }) {
    EXPECT_NE(json.out.find(member), std::string::npos) << member << "\n" << json.out;
  }
}

TEST(Fit2csv, BadUseAndBadFilesEndWithStatusAndReason) {
  // Each case names the arguments, optional file contents, the expected exit status, and a
  // fragment that must appear somewhere in stderr.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;  // written to in.DAT when not empty
    int status;
    const char* message;
  };
  // Status 1 marks a file that cannot be read or is cut short; status 2 marks wrong use of the
  // command line. The two damaged inputs differ only in whether the last line has its CRLF, which
  // decides between "ends after this line" and "ends in the middle of this line".
  const Case cases[] = {
      {"a damaged file", {"in.DAT"}, " The active file is INFERT\r\n\r\n\r\n    248 records were read.\r\n", 1,
       "in.DAT, line 4: the results are cut short: the file ends after this line, where the \"were missing one or "
       "more study variables.\" line should follow"},
      {"a file cut in a line", {"in.DAT"}, " The active file is INFERT\r\n\r\n\r\n    248 records", 1,
       "in.DAT, line 4: the results are cut short: the file ends in the middle of this line"},
      {"no such file", {"none.DAT"}, "", 1, "cannot read"},
      {"no file named", {}, "", 2, "Usage: fit2csv"},
      {"three files named", {"a", "b", "c"}, "", 2, "Usage: fit2csv"},
      {"an unknown option", {"--csv", "in.DAT"}, "", 2, "unknown option --csv"},
  };
  for (const Case& c : cases) {
    ToolFolder folder;
    // Cases with no input write no file. Thus none.DAT is mapped into the folder but never exists
    // there, which gives "cannot read".
    if (!c.input.empty()) writeFile(folder.file("in.DAT"), c.input);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      // Only arguments ending in ".DAT" become folder paths. "a", "b", "c" and "--csv" pass
      // through unchanged, so those cases test argument parsing alone.
      arguments.push_back(argument.ends_with(".DAT") ? folder.file(argument).string() : argument);
    }
    const ToolRun run = folder.run("fit2csv", arguments);
    EXPECT_EQ(run.exitCode, c.status) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // No failing run may write anything to stdout, whatever its status.
    EXPECT_EQ(run.out, "") << c.what;
  }
  ToolFolder folder;
  // --help is not an error: it exits 0 and prints the usage on stdout, whereas bad use prints it
  // on stderr with status 2.
  const ToolRun help = folder.run("fit2csv", {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: fit2csv"), std::string::npos);
}

// A file with nothing fit2csv would write is most likely not the file
// meant: it says so and fails, and writes no output, as forestplot does.
TEST(Fit2csv, AFileWithNothingToWriteIsRefused) {
  // The first three fits of FAILED.DAT, to line 140: two that failed and one
  // without terms.
  std::string failedOnly = readFile(std::filesystem::path(kResults) / "FAILED.DAT");
  std::size_t cut = 0;
  for (int line = 1; line <= 140; ++line) cut = failedOnly.find("\r\n", cut) + 2;
  failedOnly.resize(cut);
  struct Case {
    const char* what;
    std::string input;
    bool json;
    const char* message;  // nothing: the output is written
  };
  // The two refusal messages differ: an empty file also mentions EXACT tables, while a file of
  // failed fits names only terms, LR tables and DROP tables.
  const Case cases[] = {
      {"an empty file", "", false,
       "in.DAT: the file holds no fit, no LR table, no DROP table and no EXACT table: nothing to write\n"},
      {"an empty file, JSON", "", true,
       "in.DAT: the file holds no fit, no LR table, no DROP table and no EXACT table: nothing to write\n"},
      {"fits without terms", failedOnly, false,
       "in.DAT: no fit of the file has a report with terms, an LR table or a DROP table: nothing to write\n"},
      // The JSON holds the failed fits.
      {"fits without terms, JSON", failedOnly, true, nullptr},
  };
  for (const Case& c : cases) {
    ToolFolder folder;
    writeFile(folder.file("in.DAT"), c.input);
    // An output file is always named, so a refusal can be checked by that file's absence.
    std::vector<std::string> arguments = {folder.file("in.DAT").string(), folder.file("out.txt").string()};
    // --json goes before the input file, the same order as the other JSON runs.
    if (c.json) arguments.insert(arguments.begin(), "--json");
    const ToolRun run = folder.run("fit2csv", arguments);
    // A null message marks the one run that must succeed: the JSON keeps failed fits even though
    // the CSV would have nothing to write.
    if (c.message == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << c.what;
      EXPECT_NE(readFile(folder.file("out.txt")).find("\"outcome\": \"failed\""), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(run.exitCode, 1) << c.what;
    // ends_with is used because stderr starts with the program name and the folder path before the
    // message.
    EXPECT_TRUE(run.err.ends_with(c.message)) << c.what << ": " << run.err;
    // A refused run must not create the output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.txt"))) << c.what;
  }
}

// EXACT's tables, written to a results file by the program under
// --extended: the JSON carries them beside the fits, with the range of the
// statistic and the level of the limits (90, not 95), an infinite limit as
// "-Infinity" or "Infinity" and null only where there is no estimate; the
// CSV, one table of fits, leaves them out and says so, and a file of
// nothing else has nothing for it to write. The pairs and numbers are those
// of the session tests of EXACT.
TEST(Fit2csv, ExactTablesGoToTheJsonAlone) {
  // Each row has six values in the order of the names given to sysFile below: SET, Y, X, B, V, W.
  // Each SET value appears on two rows, one with Y 1 and one with Y 0.
  const std::vector<std::vector<double>> rows = {
      {1, 1, 1, 1, 1, 0}, {1, 0, 0, 1, 0, 1}, {2, 1, 1, 1, 1, 2}, {2, 0, 0, 1, 0, 0},
      {3, 1, 1, 1, 1, 1}, {3, 0, 0, 1, 0, 0}, {4, 1, 1, 1, 1, 0}, {4, 0, 0, 1, 0, 1},
      {5, 1, 1, 1, 1, 0}, {5, 0, 1, 1, 1, 1}, {6, 1, 0, 1, 0, 0}, {6, 0, 0, 1, 0, 0},
  };
  // The session sends output to EXACT, stratifies on SET, and runs EXACT after each of two models
  // at level 90. It writes only EXACT tables, no fit.
  SessionHarness harness({"OUTPUT EXACT", "USE PAIRS", "STRATUM SET", "MODEL Y = CONSTANT + X*B + W", "LEVEL 90",
                          "EXACT B*X W", "MODEL Y = CONSTANT + V + X", "EXACT X", "QUIT"},
                         ordinaryTime(), extendedLimits(1ULL << 30));
  harness.directory().write("PAIRS.SYS", sysFile({"SET", "Y", "X", "B", "V", "W"}, rows));
  harness.run();
  ToolFolder folder;
  // The results file the session wrote is copied into the tool's folder, so the tool reads exactly
  // what the program produced.
  writeFile(folder.file("in.DAT"), harness.directory().read("EXACT.DAT"));

  const ToolRun json = folder.run("fit2csv", {"--json", folder.file("in.DAT")});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.err, "");
  // fits and active_files are empty arrays; each EXACT command gives one inner array, in command
  // order. statistic, minimum and maximum print as integers. In the second table, minimum and
  // maximum are both 5, and every estimate and limit member is null. Infinite limits print as
  // quoted strings, not numbers.
  EXPECT_EQ(json.out,
            "{\n"
            "  \"form\": \"results file\",\n"
            "  \"fits\": [],\n"
            "  \"exact_tables\": [\n"
            "    [\n"
            "      {\n"
            "        \"term\": \"X*B\",\n"
            "        \"statistic\": 5,\n"
            "        \"minimum\": 1,\n"
            "        \"maximum\": 5,\n"
            "        \"p_probability\": 0.5000,\n"
            "        \"p_score\": 0.2500,\n"
            "        \"mid_p_probability\": 0.2500,\n"
            "        \"mid_p_score\": 0.1250,\n"
            "        \"estimate\": 0.9866,\n"
            "        \"estimate_kind\": \"MUE\",\n"
            "        \"level\": 90.0,\n"
            "        \"lower\": -0.4067,\n"
            "        \"upper\": \"Infinity\",\n"
            "        \"odds_ratio\": 2.6822,\n"
            "        \"odds_ratio_lower\": 0.6658,\n"
            "        \"odds_ratio_upper\": \"Infinity\"\n"
            "      },\n"
            "      {\n"
            "        \"term\": \"W\",\n"
            "        \"statistic\": 3,\n"
            "        \"minimum\": 3,\n"
            "        \"maximum\": 4,\n"
            "        \"p_probability\": 1.0000,\n"
            "        \"p_score\": 1.0000,\n"
            "        \"mid_p_probability\": 0.5000,\n"
            "        \"mid_p_score\": 0.5000,\n"
            "        \"estimate\": 0.0000,\n"
            "        \"estimate_kind\": \"MUE\",\n"
            "        \"level\": 90.0,\n"
            "        \"lower\": \"-Infinity\",\n"
            "        \"upper\": 2.9444,\n"
            "        \"odds_ratio\": 1.0000,\n"
            "        \"odds_ratio_lower\": 0.0000,\n"
            "        \"odds_ratio_upper\": 19.0000\n"
            "      }\n"
            "    ],\n"
            "    [\n"
            "      {\n"
            "        \"term\": \"X\",\n"
            "        \"statistic\": 5,\n"
            "        \"minimum\": 5,\n"
            "        \"maximum\": 5,\n"
            "        \"p_probability\": 1.0000,\n"
            "        \"p_score\": 1.0000,\n"
            "        \"mid_p_probability\": 0.5000,\n"
            "        \"mid_p_score\": 0.5000,\n"
            "        \"estimate\": null,\n"
            "        \"estimate_kind\": null,\n"
            "        \"level\": 90.0,\n"
            "        \"lower\": null,\n"
            "        \"upper\": null,\n"
            "        \"odds_ratio\": null,\n"
            "        \"odds_ratio_lower\": null,\n"
            "        \"odds_ratio_upper\": null\n"
            "      }\n"
            "    ]\n"
            "  ],\n"
            "  \"active_files\": []\n"
            "}\n");

  // Without --json the same file is refused: exit 1 and no out.csv.
  const ToolRun csv = folder.run("fit2csv", {folder.file("in.DAT"), folder.file("out.csv")});
  EXPECT_EQ(csv.exitCode, 1);
  // Two lines must end stderr in this order: the note about the two EXACT tables left out, then
  // the refusal, whose wording here omits EXACT tables.
  EXPECT_TRUE(csv.err.ends_with("in.DAT: the CSV leaves out the file's 2 EXACT tables, which --json writes\n"
                                "fit2csv: " + folder.file("in.DAT").string() +
                                ": the file holds no fit, no LR table and no DROP table: nothing to write\n"))
      << csv.err;
  EXPECT_FALSE(std::filesystem::exists(folder.file("out.csv")));

  // Beside a fit, the CSV holds the fit and notes the table it leaves out.
  writeFile(folder.file("both.DAT"), readFile(kDemo) + harness.directory().read("EXACT.DAT"));
  // both.DAT is the demonstration file followed by the EXACT output, so it holds one ordinary fit.
  const ToolRun both = folder.run("fit2csv", {folder.file("both.DAT")});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  // The EXACT tables add nothing to the CSV; it matches the demonstration's own CSV byte for byte,
  // and the run succeeds.
  EXPECT_EQ(both.out, kDemoCsv);
  // The note about the left-out tables is still printed, even though the run succeeds.
  EXPECT_TRUE(both.err.ends_with("both.DAT: the CSV leaves out the file's 2 EXACT tables, which --json writes\n"))
      << both.err;
}

}  // namespace
}  // namespace pellucida::testing
