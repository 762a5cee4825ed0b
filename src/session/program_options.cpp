#include "session/program_options.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "report/fixed_format.h"

namespace pellucida {

namespace {

// Writes the lines of a layout with plain line ends, as a command-line
// program's messages end on every system's terminal.
void writePlain(ByteSink& sink, const LineLayout& layout, const FormatValues& values = {}) {
  for (const RenderedLine& line : renderLines(layout, values)) {
    sink.write(line.text);
    sink.write("\n");
  }
}

// The ceiling when none is known: enough for any study a person can type
// commands for, and it says so in the banner.
constexpr std::uint64_t kFallbackCeiling = 4ULL << 30;

}  // namespace

std::pair<std::int32_t, std::string_view> memorySize(std::uint64_t bytes) {
  constexpr std::uint64_t kMax = INT32_MAX;
  constexpr std::uint64_t kG = 1ULL << 30;
  constexpr std::uint64_t kM = 1ULL << 20;
  constexpr std::uint64_t kK = 1ULL << 10;
  if (bytes % kG == 0 && bytes / kG <= kMax) return {static_cast<std::int32_t>(bytes / kG), "G"};
  if (bytes >= kM && bytes / kM <= kMax) return {static_cast<std::int32_t>(bytes / kM), "M"};
  if (bytes >= kM) return {static_cast<std::int32_t>(std::min(bytes / kG, kMax)), "G"};
  if (bytes % kK == 0) return {static_cast<std::int32_t>(bytes / kK), "K"};
  return {static_cast<std::int32_t>(bytes), ""};
}

std::optional<std::uint64_t> readMemorySize(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == 0) return std::nullopt;
  std::string_view unit = text.substr(i);
  std::uint64_t scale = 1;
  if (!unit.empty()) {
    switch (unit.front()) {
      case 'K': case 'k': scale = 1ULL << 10; break;
      case 'M': case 'm': scale = 1ULL << 20; break;
      case 'G': case 'g': scale = 1ULL << 30; break;
      case 'B': case 'b': scale = 1; break;
      default: return std::nullopt;
    }
    unit.remove_prefix(1);
    if (scale > 1 && (unit == "B" || unit == "b")) unit.remove_prefix(1);
    if (!unit.empty()) return std::nullopt;
  }
  if (value == 0 || value > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return value * scale;
}

ProgramOptions readProgramOptions(std::span<const std::string_view> arguments) {
  ProgramOptions options;
  const auto refuse = [&](std::string problem) {
    options.action = ProgramOptions::Action::Refuse;
    options.problem = std::move(problem);
    return options;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = ProgramOptions::Action::ShowHelp;
      return options;
    }
    if (argument == "--version") {
      options.action = ProgramOptions::Action::ShowVersion;
      return options;
    }
    if (argument == "--extended") {
      options.extended = true;
      continue;
    }
    constexpr std::string_view kMemoryLimit = "--memory-limit";
    if (argument.starts_with(kMemoryLimit) &&
        (argument.size() == kMemoryLimit.size() || argument[kMemoryLimit.size()] == '=')) {
      std::string_view size;
      if (argument.size() > kMemoryLimit.size()) {
        size = argument.substr(kMemoryLimit.size() + 1);
      } else if (i + 1 < arguments.size()) {
        size = arguments[++i];
      } else {
        return refuse("--memory-limit needs a size, such as 64M or 2G");
      }
      options.memoryLimit = readMemorySize(size);
      if (!options.memoryLimit) return refuse("--memory-limit: not a size: " + std::string(size));
      continue;
    }
    if (argument.starts_with("-")) return refuse("unknown option " + std::string(argument));
    return refuse("unexpected argument " + std::string(argument));
  }
  // The fixed limits know no memory ceiling: a limit given without
  // --extended would do nothing, and the user would think it did.
  if (options.memoryLimit && !options.extended) return refuse("--memory-limit applies only with --extended");
  return options;
}

ProgramLimits limitsOf(const ProgramOptions& options, std::uint64_t physicalMemory) {
  if (!options.extended) return kFixedLimits;
  if (options.memoryLimit) return extendedLimits(*options.memoryLimit);
  return extendedLimits(physicalMemory > 0 ? physicalMemory : kFallbackCeiling);
}

void writeUsage(ByteSink& sink) {
  static const LineLayout kUsage(R"(("Usage: pellucida [--extended [--memory-limit SIZE]]", /, "       pellucida --help | --version", /, /, "Fits conditional logistic regression models to matched case-control data.", /, "Commands are typed at the prompt or read from batch files; HELP lists them.", /, /, "  --extended           lift the fixed limits (20 terms, 500 strata, 10 cases +", /, "                       controls per stratum, 6000 subjects * predictor", /, "                       variables): models of up to 42 terms, and as many", /, "                       strata and records as memory holds", /, "  --memory-limit SIZE  with --extended: the memory the data may take, in", /, "                       bytes or with K, M or G (64M, 2G); by default the", /, "                       machine's physical memory", /, "  --help               show this text and exit", /, "  --version            show the version and exit"))");
  writePlain(sink, kUsage);
}

void writeVersion(ByteSink& sink) {
  static const LineLayout kVersion(R"(("PELLUCIDA, Conditional Logistic Regression, Version 1.00"))");
  writePlain(sink, kVersion);
}

void writeProblem(ByteSink& sink, std::string_view problem) {
  static const LineLayout kProblem(R"(("pellucida: ", A))");
  writePlain(sink, kProblem, {problem});
}

}  // namespace pellucida
