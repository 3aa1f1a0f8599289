#include "pipeline/pipeline.h"

namespace cosimat {

void runPipeline() {}

}  // namespace cosimat
