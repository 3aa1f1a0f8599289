// How many processors this process may run on.
#pragma once

namespace cosimat {

// The processors in the process's affinity mask (taskset, a container's
// cpuset, a Windows job), at least 1; the machine's count where the mask
// cannot be read. More threads than this only wait for each other.
unsigned usableProcessors();

}  // namespace cosimat
