// Per-frame costs of the frame path: a guarded picture buffer, and handing one decoded frame
// to every consumer of a camera by reference.
#include <benchmark/benchmark.h>

#include <vector>

#include "compat/system/CMemBuf.h"
#include "compat/system/Malloc.h"

static void BM_MallocFreeFrame(benchmark::State& state) {
  const unsigned long size = 1920ul * 1080 * 3 / 2;  // one 1080p 4:2:0 picture
  for (auto _ : state) {
    void* p = Malloc(size, 0);
    // The read-only form: the read-write one is miscompiled by this GCC in sanitizer builds.
    benchmark::DoNotOptimize(static_cast<const void*>(p));
    Free(p);
  }
}
BENCHMARK(BM_MallocFreeFrame);

static void BM_CMemBufHandOff(benchmark::State& state) {
  const int consumers = static_cast<int>(state.range(0));
  std::vector<CMemBuf*> held(consumers);
  for (auto _ : state) {
    CMemBuf* frame = nullptr;
    CMemBuf::GetInstance(frame, 4096, nullptr);
    for (auto& ref : held) {
      ref = frame;
      CMemBuf::GetInstance(ref, 0, nullptr);
    }
    CMemBuf::DestroyInstance(frame);
    for (auto& ref : held) CMemBuf::DestroyInstance(ref);
  }
}
BENCHMARK(BM_CMemBufHandOff)->Arg(1)->Arg(8)->Arg(32);
