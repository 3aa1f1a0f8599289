// The analysis: working tables, column normalisation, the co-occurrence and
// cosine matrices, the network exports and the report, in one fixed order.
#pragma once

namespace cosimat::reference {

void runPipeline();

}  // namespace cosimat::reference
