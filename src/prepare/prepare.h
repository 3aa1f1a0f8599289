// cosimat-prepare: from the user's CSV to a matrix.dbf that cosimat runs
// without a data width error, with every problem named before anything is
// written.
#pragma once

namespace cosimat {

// The process's entry: reads the command line, prepares or checks, and
// returns the exit code.
int prepareMain(int argc, char** argv);

}  // namespace cosimat
