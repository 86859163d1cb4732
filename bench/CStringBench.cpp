// String costs on the request and frame paths: passing by value must cost one count
// increment, short appends stay in their pool buffer, Format measures then writes once.
#include <benchmark/benchmark.h>

#include "compat/collections/CMapStringToString.h"
#include "compat/strings/CString.h"

static void BM_CStringCopy(benchmark::State& state) {
  const CString source('x', static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CString copy = source;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CStringCopy)->Arg(16)->Arg(600);

static void BM_CStringAppend(benchmark::State& state) {
  const int pieces = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CString s;
    for (int i = 0; i < pieces; ++i) s += "key=value;";
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CStringAppend)->Arg(4)->Arg(64);

static void BM_CStringFormat(benchmark::State& state) {
  CString s;
  for (auto _ : state) {
    s.Format("%s: camera %d, %dx%d @ %.2f fps", "live", 12, 1920, 1080, 29.97);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CStringFormat);

static void BM_MapStringToStringLookup(benchmark::State& state) {
  CMapStringToString map;
  for (int i = 0; i < 200; ++i) {
    CString key;
    key.Format("Camera%dName", i);
    map[key] = key;
  }
  CString value;
  for (auto _ : state) benchmark::DoNotOptimize(map.Lookup("Camera123Name", value));
}
BENCHMARK(BM_MapStringToStringLookup);
