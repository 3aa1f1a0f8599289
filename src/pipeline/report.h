// The final report: the two mean cosines and the r = 0 range.
#pragma once

#include "pipeline/run_numbers.h"

namespace cosimat {

void showReport(const RunNumbers& run);

}  // namespace cosimat
