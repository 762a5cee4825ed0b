// Every limit of the program, in one place: the design's fixed limits, by
// which the default mode sizes its tables and checks every index into them,
// and the limits in force for a run (ProgramLimits), those or the extended
// limits of --extended, under which the tables of the data grow within a
// memory ceiling.

#pragma once

#include <cstdint>

namespace pellucida {

// Command lines.
inline constexpr int kPhysicalLineLength = 80;   // characters kept of one typed line
inline constexpr int kMaxCommandLength = 801;    // characters of a joined command
inline constexpr int kMaxOperators = 42;         // '+' and '*' in one command
inline constexpr int kMaxWords = 46;             // words of a variable-list command
inline constexpr int kWordLength = 12;           // characters of a word or a variable name
inline constexpr int kMaxBaseNameLength = 8;     // characters of a name before its subscript

// Data files.
inline constexpr int kMaxVariables = 200;        // variables in the directory of a .SYS file
inline constexpr int kFileNameLength = 80;       // characters of the active file's name field
inline constexpr int kMaxDataFileNameLength = 76;  // typed name, so that ".SYS" still fits
inline constexpr int kMaxCommentHeaderSum = 30;  // NV plus file type of a comment header

// Model and data store.
inline constexpr int kMaxTerms = 20;             // product terms (coefficients) of a model
inline constexpr int kMaxModelNames = kMaxOperators;  // variable names after CONSTANT
inline constexpr int kMaxStrata = 500;           // rows of the stratum table
inline constexpr int kMaxStratumSize = 10;       // cases + controls of one stratum in a fit
inline constexpr int kValueStoreSize = 6200;     // doubles of the data store
inline constexpr int kMaxPackedEntries = kMaxTerms * (kMaxTerms + 1) / 2;
// Terms of a model when the fixed limits are lifted: one per name a
// command can hold.
inline constexpr int kMaxExtendedTerms = kMaxModelNames;
// Coefficients of a model when the fixed limits are lifted: a factor's
// indicators and its products count one each, so that a model of a few
// typed terms may stand for many more coefficients.
inline constexpr int kMaxExtendedCoefficients = 200;

// Fitting.
inline constexpr int kMaxIterations = 50;
inline constexpr int kGeneratorStateSize = kMaxStratumSize + 2;  // positions plus two sentinels

// Printed-line layouts (guards against mistyped notation, far above any use).
inline constexpr int kMaxLayoutNumber = 999;     // repeat count, width, decimals or skip
inline constexpr int kMaxLayoutNesting = 8;      // groups inside groups

// The limits in force for a run, chosen once at start-up and passed down:
// the fixed design, or the extended limits under which the number of strata,
// the records of a stratum and the data store are bounded only by a memory
// ceiling, and a model takes as many terms as a command can name.
struct ProgramLimits {
  bool extended = false;
  std::int32_t maxTerms = kMaxTerms;  // typed terms of MODEL
  std::int32_t maxCoefficients = kMaxTerms;  // coefficients those terms stand for
  std::int32_t maxStrata = kMaxStrata;
  std::int32_t maxStratumSize = kMaxStratumSize;
  std::int32_t valueStoreSize = kValueStoreSize;  // doubles; the extended store grows instead
  // Extended only: the bytes that the analysis set and the fit's tables of
  // it may take.
  std::uint64_t memoryCeiling = 0;
  // Extended only: the threads that share a fit's strata beyond the fixed
  // limits, its refits and the terms of EXACT. The fixed limits start none.
  std::int32_t threads = 1;
  // Extended only: the machine's physical memory, 0 when not known. A
  // ceiling set above it is met on disk, if at all.
  std::uint64_t machineMemory = 0;
};

inline constexpr ProgramLimits kFixedLimits{};

inline constexpr ProgramLimits extendedLimits(std::uint64_t memoryCeiling, std::int32_t threads = 1) {
  ProgramLimits limits;
  limits.extended = true;
  limits.maxTerms = kMaxExtendedTerms;
  limits.maxCoefficients = kMaxExtendedCoefficients;
  limits.maxStrata = INT32_MAX;
  limits.maxStratumSize = INT32_MAX;
  limits.valueStoreSize = 0;
  limits.memoryCeiling = memoryCeiling;
  limits.threads = threads;
  return limits;
}

// The code that marks a missing value in a data record.
inline constexpr double kMissingValue = -1.0e36;

}  // namespace pellucida
