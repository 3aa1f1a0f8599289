// What each helper thread takes of the process's address space, so that a
// run on many cores needs little more memory than a run on one.
#pragma once

namespace cosimat {

// Called once at start-up, before any helper thread starts: helper threads
// get small stacks (their deepest frames are a few KiB), and every thread
// allocates from the main thread's heap instead of a heap of its own, each
// of which would reserve 64 MiB of address space. Nothing where the
// platform's defaults are already small.
void limitThreadResources();

}  // namespace cosimat
