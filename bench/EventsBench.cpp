// Signalling costs on the per-frame path: a consumer's event is set for every frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

// An auto-reset event (bManualReset FALSE), so each zero-timeout wait after SetEvent consumes the
// signal and the next iteration starts unsignalled again.
static void BM_SetAndWaitAutoReset(benchmark::State& state) {
  HANDLE h = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(h);
    benchmark::DoNotOptimize(WaitForSingleObject(h, 0));
  }
  CloseHandle(h);
}
BENCHMARK(BM_SetAndWaitAutoReset);

// Manual-reset events that are never set, so each zero-timeout wait-any checks all n handles and
// times out; the three Arg values show how that check grows with the handle count.
static void BM_WaitManyNoneSignalled(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<HANDLE> handles(n);
  for (auto& h : handles) h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForMultipleObjects(n, handles.data(), FALSE, 0));
  for (auto h : handles) CloseHandle(h);
}
BENCHMARK(BM_WaitManyNoneSignalled)->Arg(2)->Arg(16)->Arg(64);
