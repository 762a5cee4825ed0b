/*
 * Lists every line of the results format and hands out the single shared instance of it. every()
 * gives code that treats all lines alike a way to walk them without naming each member.
 */
#include "report/results_layouts.h"

namespace pellucida {

// The pointers follow the members' order in the header. A line added to ResultsLayouts must be
// added here too, or every() leaves it out.
std::vector<const ResultsLine*> ResultsLayouts::every() const {
  return {&activeFile,     &activeFileName,     &recordsRead,   &incomplete,      &complete,
          &groups,         &strata,             &strataCases,   &strataControls,  &shapesHeading,
          &shapeRow,       &criterion,          &tolerance,     &step,            &coefficients,
          &score,          &likelihoodRatio,    &dependent,     &coefficientTitles, &coefficientTitles2,
          &leadingFactor,  &coefficientRow,     &coefficientDots, &level,         &limitTitles,
          &limitTitles2,   &limitTitles3,       &limitRow,      &limitTooBig,     &limitDots,
          &lrHeading,      &lrLeadingFactor,    &lrRow,
          // Thin data.
          &methodMaximum,  &methodFirth,        &logLikelihoodStart, &logLikelihoodEnd, &penalisedStart,
          &penalisedEnd,   &firthRestart,       &penalisedPValues, &profileLevel, &separated,
          &separatedModel, &modelTerm,
          &separatedTerms, &separatedCombination, &infinitePlus, &infiniteMinus,  &firthAdvice,
          &dropHeading,    &dropPenalisedHeading, &dropTitles,   &dropLeadingFactor, &dropRow,
          &dropFailed,
          // EXACT.
          &exactTitle,     &exactTestTitles,    &exactTestTitles2, &exactTestRow, &exactLevel,
          &exactLimitTitles, &exactLimitTitles2, &exactLimitRow, &exactLowerOpen, &exactUpperOpen,
          &exactNoEstimate, &exactLegend};
}

const ResultsLayouts& resultsLayouts() {
  // A function-local static is built once, on the first call, and concurrent first calls wait for
  // that one initialisation. Every caller gets the same object, so the pointers from every() stay
  // valid for the rest of the program.
  static const ResultsLayouts kLayouts;
  return kLayouts;
}

}  // namespace pellucida
