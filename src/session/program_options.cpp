/*
 * Turns the program's arguments into a ProgramOptions record, reads the sizes and thread counts
 * typed there, and picks the limits that record chooses. readProgramOptions hands the values of
 * --memory-limit and --threads to readMemorySize and readThreadCount. limitsOf then joins the
 * record with the machine's memory and processor count to give the limits a session runs under.
 * memorySize goes the other way, from a byte count to a short number and unit for display. The
 * help, version and problem texts all go through one helper that renders a layout and ends each
 * line with a bare line feed.
 */
#include "session/program_options.h"

#include <algorithm>
#include <limits>
#include <string>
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

// Picks the largest unit that shows the size exactly and still fits an int32. Traced: 3 GiB gives
// 3 "G". 1.5 GiB is not whole gigabytes, so it gives 1536 "M". 512 KiB is under a megabyte and a
// multiple of 1024, so it gives 512 "K". 1000 bytes stay 1000 with an empty unit.
std::pair<std::int32_t, std::string_view> memorySize(std::uint64_t bytes) {
  constexpr std::uint64_t kMax = INT32_MAX;
  constexpr std::uint64_t kG = 1ULL << 30;
  constexpr std::uint64_t kM = 1ULL << 20;
  constexpr std::uint64_t kK = 1ULL << 10;
  if (bytes % kG == 0 && bytes / kG <= kMax) return {static_cast<std::int32_t>(bytes / kG), "G"};
  // Any size of a megabyte or more that is not whole gigabytes is shown in megabytes, rounded
  // down, while that count fits an int32.
  if (bytes >= kM && bytes / kM <= kMax) return {static_cast<std::int32_t>(bytes / kM), "M"};
  // Only sizes whose megabyte count passes INT32_MAX reach this line; they are shown in gigabytes,
  // rounded down and capped at INT32_MAX.
  if (bytes >= kM) return {static_cast<std::int32_t>(std::min(bytes / kG, kMax)), "G"};
  // From this line on the size is below a megabyte.
  if (bytes % kK == 0) return {static_cast<std::int32_t>(bytes / kK), "K"};
  return {static_cast<std::int32_t>(bytes), ""};
}

// Reads the leading digits, then an optional unit letter, then an optional B after K, M or G.
// Traced: "64M" gives 64 at scale 2^20, so 67108864. "2gb" gives 2 GiB and "5B" gives 5. "5BB",
// "64 M", "M" and "0" give nothing.
std::optional<std::uint64_t> readMemorySize(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Refuses the number before value * 10 + digit could pass the largest uint64, instead of
    // letting it wrap.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // No digits at all, which includes an empty text.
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
    // A trailing B is taken only after K, M or G. After a B unit it is left over and is refused on
    // the next line.
    if (scale > 1 && (unit == "B" || unit == "b")) unit.remove_prefix(1);
    if (!unit.empty()) return std::nullopt;
  }
  // Zero is refused, and so is a count whose product with the scale would overflow.
  if (value == 0 || value > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return value * scale;
}

// Walks the arguments in order. --help and --version end the walk at once, so arguments after them
// go unchecked, but a refused argument before them stops the walk first. Every refusal stops at
// the first problem and keeps its text in problem.
ProgramOptions readProgramOptions(std::span<const std::string_view> arguments) {
  ProgramOptions options;
  // Each refusal returns a copy of the options read so far, with the Refuse action and its text.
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
    // An option with a value, given after it or after '='; false when the
    // argument is not that option.
    std::optional<std::string_view> value;
    // value and missing are declared inside the loop, so a value from an earlier option never
    // carries over to the next argument.
    bool missing = false;
    const auto valueOf = [&](std::string_view name) {
      // Matches the bare name, or the name followed by '='. A longer word such as --threadsX is
      // not this option and ends up at the unknown-option refusal.
      if (!argument.starts_with(name) || (argument.size() > name.size() && argument[name.size()] != '=')) {
        return false;
      }
      if (argument.size() > name.size()) {
        value = argument.substr(name.size() + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        missing = true;
      }
      return true;
    };
    if (valueOf("--memory-limit")) {
      if (missing) return refuse("--memory-limit needs a size, such as 64M or 2G");
      options.memoryLimit = readMemorySize(*value);
      if (!options.memoryLimit) return refuse("--memory-limit: not a size: " + std::string(*value));
      continue;
    }
    if (valueOf("--threads")) {
      if (missing) return refuse("--threads needs a number, such as 4");
      // An empty value from "--threads=" reads as 0 and is refused as out of range.
      options.threads = readThreadCount(*value);
      if (!options.threads) {
        return refuse("--threads: not a number of threads from 1 to " + std::to_string(kMostThreads) + ": " +
                      std::string(*value));
      }
      continue;
    }
    // Any other argument, with or without a leading dash, ends the walk with a refusal, so the
    // line takes no positional arguments.
    if (argument.starts_with("-")) return refuse("unknown option " + std::string(argument));
    return refuse("unexpected argument " + std::string(argument));
  }
  // The fixed limits know no memory ceiling: a limit given without
  // --extended would do nothing, and the user would think it did.
  if (options.memoryLimit && !options.extended) return refuse("--memory-limit applies only with --extended");
  // Nor do they share a fit among threads.
  if (options.threads && !options.extended) return refuse("--threads applies only with --extended");
  // The two --extended checks above run only after the whole line is read, so they hold whatever
  // order the options came in.
  return options;
}

// Takes digits only, with no sign or spaces; leading zeros are allowed, so "0004" reads as 4. The
// bound is checked after each digit, so value is at most 1024 before the next multiply and cannot
// overflow.
std::optional<std::int32_t> readThreadCount(std::string_view text) {
  std::int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMostThreads) return std::nullopt;
  }
  // An empty text and a text of zeros both end here at 0.
  if (value < 1) return std::nullopt;
  return value;
}

// Without --extended, the thread and memory options and the machine figures are ignored and the
// fixed limits apply.
ProgramLimits limitsOf(const ProgramOptions& options, std::uint64_t physicalMemory, std::int32_t processors) {
  if (!options.extended) return kFixedLimits;
  // The processor count is clamped into 1..kMostThreads, so a reported 0 still gives one thread.
  const std::int32_t threads = options.threads.value_or(std::clamp(processors, 1, kMostThreads));
  ProgramLimits limits = extendedLimits(
      options.memoryLimit.value_or(physicalMemory > 0 ? physicalMemory : kFallbackCeiling), threads);
  // machineMemory keeps the figure as reported, 0 included, even when --memory-limit set the
  // ceiling.
  limits.machineMemory = physicalMemory;
  return limits;
}

void writeUsage(ByteSink& sink) {
  // The layout is built on the first call and reused after that.
  static const LineLayout kUsage(R"(("Usage: pellucida [--extended [--memory-limit SIZE] [--threads N]]", /, "       pellucida --help | --version", /, /, "Fits conditional logistic regression models to matched case-control data.", /, "Commands are typed at the prompt or read from batch files; HELP lists them.", /, /, "  --extended           lift the fixed limits (20 terms, 500 strata, 10 cases +", /, "                       controls per stratum, 6000 subjects * predictor", /, "                       variables): models of up to 42 terms, and as many", /, "                       strata and records as memory holds", /, "  --memory-limit SIZE  with --extended: the memory the data may take, in", /, "                       bytes or with K, M or G (64M, 2G); by default the", /, "                       machine's physical memory", /, "  --threads N          with --extended: the threads that share a fit of data", /, "                       beyond the fixed limits, and EXACT's terms (the same", /, "                       results for any number); by default one per processor", /, "  --help               show this text and exit", /, "  --version            show the version and exit"))");
  writePlain(sink, kUsage);
}

void writeVersion(ByteSink& sink) {
  static const LineLayout kVersion(R"(("PELLUCIDA, Conditional Logistic Regression, Version 1.00"))");
  writePlain(sink, kVersion);
}

void writeProblem(ByteSink& sink, std::string_view problem) {
  static const LineLayout kProblem(R"(("pellucida: ", A))");
  // The problem text fills the layout's single A field.
  writePlain(sink, kProblem, {problem});
}

}  // namespace pellucida
