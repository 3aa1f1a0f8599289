// The scratch files of a run (the table before it is moved into place, the
// copy of the variables, the spilled standard input), deleted on every way
// out: at the end of their scope, and on an interrupt or a termination
// request, so that nothing half-written is left beside the output.
#pragma once

#include <string>
#include <vector>

namespace cosimat {

struct ScratchFiles {
  std::vector<std::string> files;
  // The file is deleted when this goes, or when a signal ends the process.
  void add(const std::string& name);
  ~ScratchFiles();
};

// From now on an interrupt or a termination request deletes the scratch
// files of every ScratchFiles alive, then ends the process as the signal
// would have.
void removeScratchFilesOnInterrupt();

}  // namespace cosimat
