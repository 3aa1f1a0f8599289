// The analysis: working tables, column normalisation, the co-occurrence and
// cosine matrices, the network exports and the report, in one fixed order.
#pragma once

namespace cosimat {

// Which phases sum the table. kFastest takes the one sweep wherever the table
// suits it; kLiteral always takes the phases that sum every pair on their own,
// the yardstick the sweep is held against.
enum class PipelineRoute { kFastest, kLiteral };

void runPipeline(PipelineRoute route);
inline void runPipeline() { runPipeline(PipelineRoute::kFastest); }

}  // namespace cosimat
