// The matched sets as every computation of estimation/ reads them: the fit
// and its tests, the kernels of the likelihood, the judgement on the data,
// the separation decision and EXACT's counting all take this one view.
#pragma once

#include <cstdint>
#include <span>

namespace pellucida {

// Per stratum the counts of its leading and of its trailing group; one row
// of rowWidth values per record, records in stratum order with each
// stratum's leading group first; and a model of termCount terms, term j
// (from 1) at position termOrder[j-1] (from 1) of a row. The leading group
// holds the cases when casesLead (CASES) and the controls otherwise
// (CONTROLS): the fit and the separation decision work in the signs of the
// leading group; EXACT's statistics are always those of the cases.
//
// The spans may hold more than the counts say (a caller's tables of the
// largest sizes); whoever reads the view checks that they hold at least as
// much.
struct StrataData {
  std::int32_t stratumCount = 0;
  std::span<const std::int32_t> leadingCount{};   // stratumCount entries
  std::span<const std::int32_t> trailingCount{};  // stratumCount entries
  std::int32_t recordCount = 0;
  std::int32_t termCount = 0;
  std::span<const double> rows{};
  std::int32_t rowWidth = 0;
  std::span<const std::int32_t> termOrder{};  // termCount entries, each from 1 to rowWidth
  bool casesLead = true;
};

}  // namespace pellucida
