// The phases that read every value by name and form every sum with the Value
// operations in record order. runPipeline takes them for the tables the sweep
// does not take (a field that is not numeric, say), and they are the
// yardstick the sweep is held against.
#pragma once

#include "pipeline/run_numbers.h"

namespace cosimat::literal {

bool normaliseColumns(RunNumbers& run);
void buildCooccurrence();
void buildCosine(RunNumbers& run);

}  // namespace cosimat::literal
