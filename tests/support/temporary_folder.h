// A fresh, empty folder of the test's own under the system's temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace pellucida::testing {

// Makes a new folder named `stem` and a random tail; empty path on failure.
std::filesystem::path makeTemporaryFolder(std::string_view stem);

}  // namespace pellucida::testing
