// What the kernel's lookup structures cost as they fill.
//
// XFree_Oldest: freeing the oldest of N live blocks (the case a walk from the newest entry made
// slowest).  Name_Lookup and Name_Text: an existing pool name and the text of a pool id with N
// names in the pool.  Name_Intern: interning new names, in an order unlike their sort order,
// until the pool is full (128000 names), reported per name for each tenth of the fill.  Dict_Growth: defining N keys into a local dictionary that starts with one
// entry and grows, against one made at its final size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <vector>

#include "pskernel/pskernel.h"

namespace {

void Start() {
  static bool started = [] {
    PS_setmessagehook([](const char*, const char*) { return 0; });
    return PS_initcore() == 1;
  }();
  (void)started;
}

void XFree_Oldest(benchmark::State& state) {
  Start();
  std::deque<void*> live;
  for (int64_t i = 0; i < state.range(0); i++) live.push_back(xmalloc(16, "bench"));
  for (auto _ : state) {
    // Free the oldest and put a new block at the newest end, so that N stays N.
    void* oldest = live.front();
    live.pop_front();
    xfree(oldest, "bench");
    live.push_back(xmalloc(16, "bench"));
  }
  for (void* p : live) xfree(p, "bench");
}
BENCHMARK(XFree_Oldest)->Arg(1000)->Arg(10000)->Arg(100000);

void FillPool(int64_t n) {
  char text[32];
  for (int64_t i = PS_namepoolcount(); i < n; i++) {
    snprintf(text, sizeof text, "bench-name-%lld", static_cast<long long>(i));
    PS_name(text, 1);
  }
}

void Name_Lookup(benchmark::State& state) {
  Start();
  FillPool(state.range(0));
  const char* texts[] = {"bench-name-100", "dictfull", "bench-name-999", "typecheck"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PS_name(texts[i++ & 3], -1));
}
BENCHMARK(Name_Lookup)->Arg(1000)->Arg(100000);

void Name_Text(benchmark::State& state) {
  Start();
  FillPool(state.range(0));
  uint32_t last = PS_NAME_POOL_FIRST + static_cast<uint32_t>(PS_namepoolcount()) - 1;
  for (auto _ : state) benchmark::DoNotOptimize(PS_namestring(last));
}
BENCHMARK(Name_Text)->Arg(1000)->Arg(100000);

// Runs once: the pool cannot be emptied.  The counters give the nanoseconds per name for the
// first and the last tenth of the fill, which stay alike when interning does not slow down.
void Name_Intern(benchmark::State& state) {
  Start();
  char text[48];
  int64_t total = PS_NAMEPOOL_SIZE;
  int64_t start = PS_namepoolcount();
  int64_t tenth = (total - start) / 10;
  double first = 0, last = 0;
  for (auto _ : state) {
    for (int64_t part = 0; part < 10; part++) {
      auto t0 = std::chrono::steady_clock::now();
      for (int64_t i = start + part * tenth; i < start + (part + 1) * tenth; i++) {
        // A multiplicative scramble, so that each new text lands anywhere in the sorted order.
        uint64_t k = (static_cast<uint64_t>(i) * 2654435761u) % 1000000007u;
        snprintf(text, sizeof text, "intern-%llu", static_cast<unsigned long long>(k));
        PS_name(text, 1);
      }
      double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                  static_cast<double>(tenth > 0 ? tenth : 1);
      if (part == 0) first = ns;
      last = ns;
    }
    benchmark::DoNotOptimize(PS_namepoolentry(0, nullptr));  // the sorted listing, once
  }
  state.counters["first_tenth_ns"] = first;
  state.counters["last_tenth_ns"] = last;
}
BENCHMARK(Name_Intern)->Iterations(1)->Unit(benchmark::kMillisecond);

void Dict_Growth(benchmark::State& state) {
  Start();
  int n = static_cast<int>(state.range(0));
  bool presized = state.range(1) != 0;
  PSObject v = PS_makeint(1);
  int64_t vmBytes = 0;
  for (auto _ : state) {
    int level = PS_save();
    int used = VM_used(&PS_LocalVM);
    PSDict* d = PS_dict(presized ? n : 1);
    for (int i = 0; i < n; i++) PS_def(d, PS_intkey(i), &v);
    vmBytes = VM_used(&PS_LocalVM) - used;
    PS_restore(level, 1);
  }
  state.counters["VM_bytes"] = static_cast<double>(vmBytes);
}
BENCHMARK(Dict_Growth)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Args({10000, 1})->Args({30000, 0})->Args({30000, 1});

}  // namespace
