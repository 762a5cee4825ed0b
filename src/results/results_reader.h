// Reading a results file back: every fit that a .DAT file (or a saved
// screen) holds, in order, with its data summary, its report and the LR
// tables that follow it, and the tables of EXACT. The lines are read by the columns of the layouts
// that wrote them (the results format of report/results_layouts.h), so that
// full-width fields that touch are still told apart; a line that fits no
// layout where it stands is an error, never a guess. The one header of
// src/results/ that the tools include: what each printed table holds is
// declared beside its reader (analysis_summary_reader.h, fit_record.h,
// exact_table_reader.h), a printed line and its numbers in printed_line.h.
#pragma once

#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "results/analysis_summary_reader.h"
#include "results/exact_table_reader.h"
#include "results/fit_record.h"
#include "results/printed_line.h"

namespace pellucida {

// The name shown by a FILENAME command, with its line.
struct ActiveFileNote {
  int line = 0;
  std::string name;
};

struct ResultsFile {
  ResultsForm form = ResultsForm::File;
  std::vector<FitRecord> fits;
  std::vector<ExactTable> exactTables;
  std::vector<ActiveFileNote> activeFiles;
};

// Reads the results from the source. The form is known from the first
// lines: a results file begins with a FILENAME line, or with an empty line
// and the first line of a data summary or of an LR table, one column
// further right than the screen shows them; anything else is a saved
// screen, whose lines outside results are passed over. False, with the line
// and the reason, when a line cannot be placed or the results are cut short.
bool readResultsFile(ByteSource& source, ResultsFile& results, ResultsReadError& error);

}  // namespace pellucida
