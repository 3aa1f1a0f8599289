// The check that every field of the input has a name of its own. The working
// tables address the variables by name (the cases are copied into them field
// by name), so two fields under one name would both be read as the first one:
// a wrong result with no message.
#pragma once

namespace cosimat {

// Requires: the current area holds matrix.dbf (or nothing, and then it does
// nothing). When two or more fields share a name, as names are compared by
// field lookup, raises an error that offers only Quit, naming the first such
// name, the positions of its fields (from 1, the first field included) and how
// many other names are shared. The run then ends with exit code 1 before any
// working table is written.
void requireDistinctFieldNames();

}  // namespace cosimat
