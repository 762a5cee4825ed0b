// Results files that cannot be written: OUTPUT reports the name and the
// results stay on the screen, and the session goes on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "robustness/hostile_files.h"
#include "support/session_harness.h"

namespace pellucida::testing {
namespace {

const std::string kProblem = "Problem with output filename.\r\n";
const std::string kOn = "The switch is ON.  Coefficients will be printed at every iteration.\r\n";

// Whether a file can be made in `folder` by this process: the super-user
// may write into folders whose permissions forbid it to everyone else.
bool canCreateIn(const std::filesystem::path& folder) {
  const std::string probe = (folder / "PROBE").string();
  const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (descriptor < 0) return false;
  ::close(descriptor);
  ::unlink(probe.c_str());
  return true;
}

TEST(ResultsFile, AFolderThatCannotBeWrittenKeepsResultsOnTheScreen) {
  SessionHarness harness({"OUTPUT LOCKED/RES", "FILENAME", "SWITCH ON", "QUIT"});
  const std::filesystem::path locked = harness.directory().file("LOCKED");
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  if (canCreateIn(locked)) {
    ::chmod(locked.c_str(), 0755);
    GTEST_SKIP() << "this process may write into any folder (it runs as the super-user); the folder through a file "
                    "and the kernel's own folder below stand in for it";
  }
  harness.run();
  ::chmod(locked.c_str(), 0755);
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
  EXPECT_FALSE(std::filesystem::exists(harness.directory().file("RESULTS")));
}

}  // namespace
}  // namespace pellucida::testing
