// Start-up and shutdown: the frame around the pipeline.
#pragma once

namespace cosimat {

// The process's entry: settings to their defaults, screen open, handler
// installed, pipeline run, then shutDown. Returns the exit code.
int startUp(int argc, char** argv);

}  // namespace cosimat
