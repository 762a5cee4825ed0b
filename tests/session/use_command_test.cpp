// USE: opening the active file, its listing and its refusals; NAMES and
// FILENAME on the file it leaves.
#include <gtest/gtest.h>

#include "datafile/sys_file_writer.h"
#include "support/screen_text.h"
#include "support/session_harness.h"
#include "support/sys_fixture.h"

namespace pellucida::testing {
namespace {


std::string name(const std::string& typed) { return std::string(nameText(layoutName(typed))); }

struct UseRun {
  UseRun(std::vector<std::pair<std::string, std::string>> files, std::vector<std::optional<std::string>> typed)
      : harness(std::move(typed)) {
    for (const auto& [file, bytes] : files) harness.directory().write(file, bytes);
    harness.run();
  }
  std::string screen() const { return harness.screenAfterStartUp(); }
  Session& session() { return harness.session(); }
  SessionHarness harness;
};

const std::string kSeven = sysFile({"A", "B", "C", "D", "E", "F", "G"}, {{1, 2, 3, 4, 5, 6, 7}});

std::string sevenListing() {
  return "Variables in MYSTAT/SYSTAT file are:\r\n\r\n  " + name("A") + "   " + name("B") + "   " + name("C") + "   " +
         name("D") + "   " + name("E") + "\r\n  " + name("F") + "   " + name("G");
}

TEST(Use, ListsTheNamesFiveToALine) {
  UseRun run({{"DATA.SYS", kSeven}}, {"USE DATA", "NAMES", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + sevenListing() + "\r\n>" + sevenListing() + "\r\n>" + kQuit);
  EXPECT_EQ(run.session().directory.variableCount, 7);
}

TEST(Use, ControlBytesOfNamesAreShownAsQuestionMarks) {
  // A name that would retitle a terminal and ring its bell, and one with a
  // delete: each control byte is one '?', and the columns keep their width.
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHeaderRecord(writer, 3, 1, 2);
  writer.writeRecord(std::string_view("\x1b]0;OWNED\x07  ", 12));
  writer.writeRecord(std::string_view("       Y\x7f   ", 12));
  writer.writeRecord(name("S"));
  writer.finish();
  UseRun run({{"D.SYS", sink.text()}}, {"USE D", "NAMES", "QUIT"});
  const std::string listing =
      "Variables in MYSTAT/SYSTAT file are:\r\n\r\n  ?]0;OWNED?     " "       Y?      " + name("S") + "\r\n";
  EXPECT_EQ(run.screen(), kFirstPrompt + listing + ">" + listing + ">" + kQuit);
}

// Bytes 0x80 to 0x9F command a terminal of 8-bit characters (0x9B begins a
// command as ESC [ does) unless they continue a valid UTF-8 character: the
// bytes of e acute and of the euro sign stay, a lone 0x9B, a byte of a
// character cut short and a UTF-8 character U+0080 to U+009F show as '?',
// and a Latin-1 letter (0xE9) stays. A name typed with such a byte is shown
// so too.
TEST(Use, EightBitCommandBytesOfNamesAreShownAsQuestionMarks) {
  StringByteSink sink;
  UnformattedRecordWriter writer(sink);
  writeSysHeaderRecord(writer, 6, 1, 2);
  writer.writeRecord(std::string_view("   A\x9b[2J    ", 12));
  writer.writeRecord(std::string_view("     \xc3\xa9T    ", 12));
  writer.writeRecord(std::string_view("  \xe2\x82\xac" "EURO   ", 12));
  writer.writeRecord(std::string_view("    \xe2\x82X     ", 12));
  writer.writeRecord(std::string_view("     \xc2\x9bZ    ", 12));
  writer.writeRecord(std::string_view("     \xe9T     ", 12));
  writer.finish();
  UseRun run({{"D.SYS", sink.text()}}, {"USE D", "NAMES", "MODEL Y = CONSTANT + X\x9b", "QUIT"});
  const std::string listing =
      "Variables in MYSTAT/SYSTAT file are:\r\n\r\n"
      "     A?[2J       "
      "     \xc3\xa9T       "
      "  \xe2\x82\xac" "EURO      "
      "    \xe2?X        "
      "     ??Z    \r\n"
      "       \xe9T     \r\n";
  EXPECT_EQ(run.screen(), kFirstPrompt + listing + ">" + listing + ">Illegal label for variable  3:  X?          \r\n>" +
                              kQuit);
}

TEST(Use, FindsTheFileIgnoringCaseAndFilenameShowsTheTypedName) {
  UseRun run({{"data.sys", kSeven}}, {"use data", "FILENAME", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + sevenListing() + "\r\n>The active file is DATA" + std::string(55, ' ') +
                              "\r\n\r\n>" + kQuit);
}

TEST(Filename, LongNamesGoOnTheirOwnLine) {
  const std::string fiftyNine(59, 'N');
  const std::string sixty(60, 'N');
  UseRun short59({{fiftyNine + ".SYS", kSeven}}, {"USE " + fiftyNine, "FILENAME", "QUIT"});
  EXPECT_EQ(short59.screen(), kFirstPrompt + sevenListing() + "\r\n>The active file is " + fiftyNine + "\r\n\r\n>" + kQuit);
  UseRun long60({{sixty + ".SYS", kSeven}}, {"USE " + sixty, "FILENAME", "QUIT"});
  EXPECT_EQ(long60.screen(), kFirstPrompt + sevenListing() + "\r\n>The active file is \r\n" + sixty +
                                 std::string(19, ' ') + "\r\n\r\n>" + kQuit);
}

TEST(Filename, GoesToTheResultsFile) {
  UseRun run({{"DATA.SYS", kSeven}}, {"USE DATA", "OUTPUT RES", "FILENAME", "OUTPUT *", "QUIT"});
  EXPECT_EQ(run.harness.directory().read("RES.DAT"), " The active file is DATA" + std::string(55, ' ') + "\r\n\r\n");
}

TEST(Use, RefusalsAndWhatTheyLeave) {
  struct Case {
    std::string typed;
    std::string message;
    bool active;  // a file is active afterwards: NAMES lists it
  };
  const std::vector<Case> cases = {
      {"USE DATA.SYS", "No such .SYS file.", false},
      {"USE NOSUCH", "No such .SYS file.", false},
      // 81 columns: refused whole, where the cut to 80 once named a file
      // that was not the one typed.
      {"USE " + std::string(77, 'L'), "Command line is too long.", true},
      {"USE JUNK", "The file is not a readable .SYS file.", false},
      {"USE EMPTY", "The file is not a readable .SYS file.", false},
      {"USE WIDE", "The file is not a readable .SYS file.", false},
      {"USE TABLE", "PELLUCIDA works with rectangular data only.", true},
  };
  std::string wide = sysFile({"A"}, {});
  wide[2] = static_cast<char>(201 & 0xff);  // the variable count of the header record: 201
  for (const Case& c : cases) {
    UseRun run({{"DATA.SYS", kSeven},
                {std::string(77, 'L') + ".SYS", kSeven},
                {"JUNK.SYS", "not a data file at all"},
                {"EMPTY.SYS", ""},
                {"WIDE.SYS", wide},
                {"TABLE.SYS", sysFile({"A", "B"}, {{1, 2}}, 2)}},
               {"USE DATA", c.typed, "NAMES", "QUIT"});
    const std::string after = kFirstPrompt + sevenListing() + "\r\n>" + c.message + "\r\n>";
    EXPECT_EQ(run.screen().substr(0, after.size()), after) << c.typed;
    const bool active = run.screen().find("There is no active file.") == std::string::npos;
    EXPECT_EQ(active, c.active) << c.typed;
  }
}

TEST(Use, AFileOfAnotherTypeStaysActiveAndNamesListsIt) {
  UseRun run({{"TABLE.SYS", sysFile({"A", "B"}, {{1, 2}}, 2)}}, {"CONTROLS", "USE TABLE", "NAMES", "FILENAME", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + ">PELLUCIDA works with rectangular data only.\r\n>"
                                         "Variables in MYSTAT/SYSTAT file are:\r\n\r\n  " +
                              name("A") + "   " + name("B") + "\r\n>The active file is TABLE" + std::string(54, ' ') +
                              "\r\n\r\n>" + kQuit);
  EXPECT_TRUE(run.session().controlsFirst);  // kept: the file was refused
}

TEST(Use, AFailedUseLeavesNoActiveFile) {
  UseRun run({{"DATA.SYS", kSeven}}, {"USE DATA", "USE NOSUCH", "NAMES", "FILENAME", "QUIT"});
  EXPECT_EQ(run.screen(), kFirstPrompt + sevenListing() +
                              "\r\n>No such .SYS file.\r\n>There is no active file.\r\n>There is no active file.\r\n>" +
                              kQuit);
}

TEST(Use, ARectangularFileRestoresCasesFirstAndForgetsTheFit) {
  UseRun run({{"DATA.SYS", kSeven}}, {"CONTROLS", "USE DATA", "QUIT"});
  EXPECT_FALSE(run.session().controlsFirst);
  UseRun lr({{"DATA.SYS", kSeven}}, {"USE DATA", "LR", "QUIT"});
  EXPECT_EQ(lr.screen(), kFirstPrompt + sevenListing() + "\r\n>A base model must be fitted first.\r\n>" + kQuit);
}

TEST(Use, PositionsBeyondTheNewFileAreDropped) {
  UseRun run({{"DATA.SYS", kSeven}, {"SMALL.SYS", sysFile({"A", "B", "C"}, {{1, 2, 3}})}},
             {"USE DATA", "MODEL A = CONSTANT + G", "STRATUM F", "USE SMALL", "ESTIMATE", "QUIT"});
  EXPECT_FALSE(run.session().modelSpecified);
  EXPECT_FALSE(run.session().stratumSet);
  EXPECT_NE(run.screen().find("No model has been specified."), std::string::npos);
  // Positions within the new file are kept, as they are.
  UseRun kept({{"DATA.SYS", kSeven}, {"SMALL.SYS", sysFile({"X", "Y", "Z"}, {{1, 2, 3}})}},
              {"USE DATA", "MODEL A = CONSTANT + B", "STRATUM C", "USE SMALL", "QUIT"});
  EXPECT_TRUE(kept.session().modelSpecified);
  EXPECT_TRUE(kept.session().stratumSet);
  EXPECT_EQ(kept.session().stratumVariable, 3);
}

}  // namespace
}  // namespace pellucida::testing
