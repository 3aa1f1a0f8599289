// Start-up and shutdown: the frame around the pipeline.
#pragma once

namespace cosimat {

// The process's entry: settings to their defaults, screen open, handler
// installed, pipeline run, then shutDown. Returns the exit code. --help and
// --version are answered, and an unknown option refused (exit code 2),
// before anything is touched; other words are named on the error stream.
int startUp(int argc, char** argv);

// startUp with the pipeline given, so that tests can run the frame around a
// stand-in. The arguments are ignored but for the program's path.
int runFrame(int argc, char** argv, void (*pipeline)());

// The cancel hook of the key reader: writes "Cancelled at: " with the call
// levels to the standard error stream and marks the run as ending; the exit
// code stays as it was.
void requestCancel();

// Closes the tables, gives the terminal back and closes the print file, in
// that order, each step also when the run is ending. Returns the exit code.
int shutDown();

}  // namespace cosimat
