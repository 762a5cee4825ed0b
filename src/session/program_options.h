// The program's command line: --help, --version, --extended,
// --memory-limit SIZE and --threads N. Without options the program runs under the fixed
// limits of its design.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/byte_io.h"
#include "program_limits.h"

namespace pellucida {

struct ProgramOptions {
  enum class Action { Run, ShowHelp, ShowVersion, Refuse };
  Action action = Action::Run;
  bool extended = false;
  std::optional<std::uint64_t> memoryLimit;  // bytes
  std::optional<std::int32_t> threads;
  std::string problem;                       // why the line was refused
};

// Reads the arguments after the program's name.
ProgramOptions readProgramOptions(std::span<const std::string_view> arguments);

// A size as --memory-limit takes it: a whole number of bytes, or of
// kilobytes, megabytes or gigabytes with K, M or G (lower case too, with or
// without a B after it; units of 1024). Nothing when it is not one, or 0.
std::optional<std::uint64_t> readMemorySize(std::string_view text);

// A number of threads as --threads takes it: digits only, 1 to
// kMostThreads. Nothing when it is not one.
inline constexpr std::int32_t kMostThreads = 1024;
std::optional<std::int32_t> readThreadCount(std::string_view text);

// A memory size as --memory-limit takes it: exactly in G or M where it is a
// whole number of them, else in whole megabytes, and below a megabyte in K
// or bytes. The number, and the unit's letter or an empty text.
std::pair<std::int32_t, std::string_view> memorySize(std::uint64_t bytes);

// The limits the options choose; the ceiling defaults to `physicalMemory`,
// the threads to `processors` (those the process may use).
ProgramLimits limitsOf(const ProgramOptions& options, std::uint64_t physicalMemory, std::int32_t processors = 1);

// What --help prints, and what a refused line prints after its problem.
void writeUsage(ByteSink& sink);
void writeVersion(ByteSink& sink);
// "pellucida: " and the problem, on a line of its own.
void writeProblem(ByteSink& sink, std::string_view problem);
// The problem when the standard output cannot be written.
inline constexpr std::string_view kScreenLost = "the screen (the standard output) could not be written";

// Exit statuses of the program: success, a failure (results or the screen
// lost), a command line refused.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace pellucida
