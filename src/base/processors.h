// How many processors this process may run on, and what they have been doing.
#pragma once

#include "base/processor_share.h"

namespace cosimat {

// The processors in the process's affinity mask (taskset, a container's
// cpuset, a Windows job), at least 1; the machine's count where the mask
// cannot be read. More threads than this only wait for each other.
unsigned usableProcessors();

// The running totals now, for the processors usableProcessors counts; false
// where the system does not tell them.
bool readProcessorTimes(ProcessorTimes& now);

}  // namespace cosimat
