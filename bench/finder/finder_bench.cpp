// Micro benchmarks of file-finder: building the index of a workspace and answering queries on
// it, measured in-process (CPU time) so that pipes and process start-up stay out of the figures.
// The workspace is FF_BENCH_WS (default /tmp/ff-bench-ws, made by gen_workspace.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/scan.hpp"
#include "main/search.hpp"

namespace {

std::string workspace() {
  const char* ws = std::getenv("FF_BENCH_WS");
  return ws && *ws ? ws : "/tmp/ff-bench-ws";
}

struct Searchable {
  ff::SearchIndex side;
  ff::Index index;
  Searchable()
      : index(ff::build_index(workspace(), {}, [this](const ff::Index& grown, std::size_t from) {
          side.update(grown, from);
        })) {}
};

const Searchable& shared_index() {
  static const Searchable searchable;
  return searchable;
}

// What start-up does before READY: the scan, and the search's side data built along.
void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) {
    Searchable searchable;
    benchmark::DoNotOptimize(searchable.side.size());
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Search(benchmark::State& state, const char* query) {
  const Searchable& searchable = shared_index();
  if (searchable.index.empty()) {
    state.SkipWithError("no workspace; run bench/finder/gen_workspace.py");
    return;
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto result = ff::search(searchable.index, searchable.side, query, 80);
    hits = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["entries"] = static_cast<double>(searchable.index.size());
}

BENCHMARK_CAPTURE(BM_Search, a, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, ts, "ts")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, main, "main")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, user, "user")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, usrctrl, "usrctrl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, parser_go, "parser.go")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, src_router, "src/router")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, zzqxj, "zzqxj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, handlerTest, "handlerTest")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, notifservice, "notifservice")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, componentwidget, "componentwidget")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, empty, "")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
