// cosimat-prepare --check: the preflight on a table that any writer made,
// read as the run reads it. Writes nothing but a scratch copy of the
// variables, which it deletes.
#pragma once

#include <string>

#include "prepare/prepare_options.h"

namespace cosimat {

// Returns the exit code: 0 when the run would meet nothing, 1 otherwise.
int checkTable(const PrepareOptions& options);

}  // namespace cosimat
