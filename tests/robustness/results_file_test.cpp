// Results files that cannot be written: OUTPUT reports the name and the
// results stay on the screen, and the session goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "robustness/hostile_files.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

const std::string kProblem = "Problem with output filename.\r\n";
const std::string kOn = "The switch is ON.  Coefficients will be printed at every iteration.\r\n";

// Whether a file can be made in `folder` by this process: the super-user
// may write into folders whose permissions forbid it to everyone else, and
// Windows keeps no one from writing into a folder marked read-only.
bool canCreateIn(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "PROBE";
  std::error_code error;
  if (std::filesystem::exists(probe, error)) return false;
  const bool made = std::ofstream(probe).is_open();
  std::filesystem::remove(probe, error);
  return made;
}

TEST(ResultsFile, AFolderThatCannotBeWrittenKeepsResultsOnTheScreen) {
  using std::filesystem::perms;
  SessionHarness harness({"OUTPUT LOCKED/RES", "FILENAME", "SWITCH ON", "QUIT"});
  const std::filesystem::path locked = harness.directory().file("LOCKED");
  std::filesystem::create_directory(locked);
  const perms readOnly = perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                         perms::others_read | perms::others_exec;
  std::filesystem::permissions(locked, readOnly);
  if (canCreateIn(locked)) {
    std::filesystem::permissions(locked, readOnly | perms::owner_write);
    GTEST_SKIP() << "this process may write into any folder (it runs as the super-user, or on Windows, where a "
                    "folder's read-only mark stops no one); the folder through a file and the kernel's own folder "
                    "below stand in for it";
  }
  harness.run();
  std::filesystem::permissions(locked, readOnly | perms::owner_write);
  EXPECT_EQ(harness.screenAfterStartUp(), "\r\n>" + kProblem + ">There is no active file.\r\n>" + kOn + "> \r\n");
  EXPECT_FALSE(std::filesystem::exists(locked / "RES.DAT"));
}

TEST(ResultsFile, NamesNoOneCanCreateKeepResultsOnTheScreen) {
  // A folder that is a plain file, and a folder of the kernel's in which
  // nobody, the super-user included, can make a file.
  std::vector<std::string> names = {"PLAIN/RES", "PLAIN/SUB/RES"};
  if (std::filesystem::is_directory("/sys/kernel") && !canCreateIn("/sys/kernel")) names.push_back("/sys/kernel/RES");
  for (const std::string& name : names) {
    SessionHarness harness({"OUTPUT " + name, "SWITCH ON", "QUIT"});
    harness.directory().write("PLAIN", "a file, not a folder");
    EXPECT_EQ(harness.run(), 0);
    EXPECT_EQ(harness.screenAfterStartUp(), "\r\n>" + kProblem + ">" + kOn + "> \r\n") << name;
    EXPECT_EQ(harness.session().resultsDestination, &harness.session().screen) << name;
  }
}

TEST(ResultsFile, ANewFileGoesIntoAFolderWhoseNameDiffersInCase) {
  // Typed names are upper-cased; the folder on disk is found as USE finds
  // the folders of a data file, and the new file keeps the name as typed.
  SessionHarness harness({"use d", "output results/run1", "FILENAME", "OUTPUT *", "QUIT"});
  harness.directory().write("D.SYS", sysFile({"Y"}, {{1}}));
  std::filesystem::create_directory(harness.directory().file("results"));
  EXPECT_EQ(harness.run(), 0);
  EXPECT_EQ(harness.screenAfterStartUp().substr(harness.screenAfterStartUp().rfind("Y")),
            "Y    \r\n>>>> \r\n");
  EXPECT_EQ(harness.directory().read("results/RUN1.DAT"), " The active file is D" + std::string(58, ' ') + "\r\n\r\n");
  // No second folder was made: the names on disk are as they were made.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(harness.directory().path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"D.SYS", "results"}));
}

}  // namespace
}  // namespace pellucida::testing
