// What the processor offers beyond the x86-64 baseline the build targets.
// Each vector path is picked once, from these, where it is first needed.
#pragma once

namespace cosimat {

inline bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The 256-bit double lanes with fused multiply-add.
inline bool cpuHasFma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

}  // namespace cosimat
