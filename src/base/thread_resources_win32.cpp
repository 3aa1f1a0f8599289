// Windows: a thread reserves the stack size of the executable's header (1 MiB)
// and all share the process heap; nothing to limit.
#include "base/thread_resources.h"

namespace cosimat {

void limitThreadResources() {}

}  // namespace cosimat
