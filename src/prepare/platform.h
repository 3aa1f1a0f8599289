// The few calls of cosimat-prepare that differ by platform.
#pragma once

#include <string>

namespace cosimat {

bool standardErrorIsTerminal();

// Makes the standard input read bytes as they come (no CR LF translation).
void useBinaryStandardInput();

// Moves the file `from` to `to` in one step, so that `to` is either absent or
// whole. Without replace, an existing `to` is kept and the move fails.
// Returns 0 or an operating-system code in the Windows numbering.
int moveFileInto(const std::string& from, const std::string& to, bool replace);

// A name for scratch files of this process, unique among the processes
// running now.
std::string processTag();

}  // namespace cosimat
