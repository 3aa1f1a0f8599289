// The analysis: working tables, column normalisation, the co-occurrence and
// cosine matrices, the network exports and the report, in one fixed order.
#pragma once

#include <string>

namespace cosimat {

// Which phases sum the table. kFastest takes the one sweep wherever the table
// suits it; kLiteral always takes the phases that sum every pair on their own,
// the yardstick the sweep is held against.
enum class PipelineRoute { kFastest, kLiteral };

void runPipeline(PipelineRoute route);
inline void runPipeline() { runPipeline(PipelineRoute::kFastest); }

// Before the run: guards matrix.dbf against every create of the process, and
// returns the first file the run would create, write or erase that is
// matrix.dbf under another name (a link either way), or "" when none is.
std::string guardInput();

// Before matrix.dbf is opened again: raises an error that ends the run when
// the name no longer reaches the file guardInput found (another table was
// put in its place). Nothing when guardInput found no input.
void requireTheGuardedInput();

}  // namespace cosimat
