/*
 * Makes a uniquely named folder under the system's temporary folder by trying random names until
 * create_directory makes a new one.
 */
#include "support/temporary_folder.h"

#include <random>
#include <string>

namespace pellucida::testing {

std::filesystem::path makeTemporaryFolder(std::string_view stem) {
  // Seeded once per process and shared by every call, so successive folders get different tails.
  static std::mt19937_64 random{std::random_device{}()};
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  // At most 100 names are tried; a real error stops at once, and running out of attempts also
  // gives an empty path.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (std::string(stem) + "-" + std::to_string(random() % 1000000000));
    // create_directory is false, without an error, when the name was taken.
    if (std::filesystem::create_directory(candidate, error)) return candidate;
    if (error) return {};
  }
  return {};
}

}  // namespace pellucida::testing
