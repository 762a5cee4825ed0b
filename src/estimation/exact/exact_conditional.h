// Exact conditional inference for single terms of a model: for each term
// asked for, the distribution of its sufficient statistic (its sum over the
// cases) given the observed sums of the model's other terms and the numbers
// of cases in each stratum, and what follows from it: two exact tests of
// coefficient 0 with their mid-P values, the conditional maximum likelihood
// or median-unbiased estimate, exact confidence limits and the odds ratio.
// Plain arrays in, numbers and a status out; nothing is printed. The
// counting and the conventions are derived in docs/exact-conditional.md.
#pragma once

#include <cstdint>
#include <span>

#include "estimation/exact/exact_types.h"
#include "estimation/strata_data.h"

namespace pellucida {

// The inference for the terms `terms` (coefficient numbers, from 1) of the
// model of `data`, with the statistics of the cases whichever group leads,
// each conditioned on the observed sums of all the model's other terms and on
// the numbers of cases of the strata. Every term of the model must be
// whole-valued in the strata that have both cases and controls (the others
// take no part). Refusals come before any long work: the data are checked
// and the states of every term's counting are bounded first. With more
// than one thread and more than one term, the terms are counted on up to
// options.threads threads, a term starting only while its planned bytes
// and those of the terms being counted fit within the ceiling together
// (alone it always fits); each term's numbers are those of its counting
// alone, so the results are the same to the bit for any number of threads.
// `progress` is told only on the calling thread.
ExactInference exactConditionalInference(const StrataData& data, std::span<const std::int32_t> terms,
                                         const ExactOptions& options, ExactProgress* progress = nullptr);

// What follows from a conditional distribution, its values increasing:
// the tests, the estimate, the limits at `level` percent and the odds
// ratios. `observed` must be one of the values. Fills the fields of
// `result` after `maximum`.
void inferFromDistribution(std::span<const ConditionalCount> distribution, std::int64_t observed, double level,
                           ExactTermResult& result);

}  // namespace pellucida
