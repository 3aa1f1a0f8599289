// The rows of a matrix table printed as the lines of an export: each record's
// fields as their trimmed texts, each followed by a blank.
#pragma once

namespace cosimat {

// Prints every record of the current table from the current one on, each
// line followed by its skip. byNumber takes the fields by number and copies
// a cell's text from its bytes where it can, as on the sweep's route;
// otherwise every field is looked up by name.
void printRows(bool byNumber);

}  // namespace cosimat
