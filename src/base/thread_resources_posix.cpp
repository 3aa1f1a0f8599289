// glibc: the default attributes of new threads, and malloc's arenas.
#include <malloc.h>
#include <pthread.h>

#include "base/thread_resources.h"

namespace cosimat {

namespace {

// Ample for the helpers; the default is the stack limit, 8 MiB.
constexpr size_t kHelperStackBytes = 512 * 1024;

}  // namespace

void limitThreadResources() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kHelperStackBytes) == 0)
      (void)pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  // One arena: the helpers allocate little, and rarely at the same time.
  (void)mallopt(M_ARENA_MAX, 1);
}

}  // namespace cosimat
