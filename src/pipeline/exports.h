// The network exports: coocc.dat in the UCINET DL full-matrix layout and
// cosine.net in the Pajek layout, both written by line output.
#pragma once

namespace cosimat {

struct ColumnSweep;

// Each takes the sweep when there is one (null on the literal route): its
// column sums, and the cells read by field number instead of by name.
void exportCooccurrence(const ColumnSweep* sweep);
void exportCosine(const ColumnSweep* sweep);

}  // namespace cosimat
