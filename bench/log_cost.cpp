// Guards the cost of logging that nobody reads: the acquisition thread and the transport layer log
// thread detail and decisions on every frame and enumeration, and logging is off by default. A
// regression there (formatting before the level test, a lock or an allocation on the off path)
// taxes every frame. Measured: nanoseconds per LogTrace call with logging off, and with KELVO_LOG
// set but the level masked out, each as a ratio to a non-inlined empty function with the same
// arguments, timed in alternating batches of the same run.

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <kelvo/log.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

__attribute__((noinline)) void EmptyTrace(uint64_t category, uint32_t level, const char* format, int a, double b) {
    benchmark::DoNotOptimize(category);
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
}

template <class Call>
double TimeBatch(Call&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i)
        call(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch;
}

void Run(benchmark::State& state, const char* logValue) {
    if (logValue)
        ::setenv("KELVO_LOG", logValue, 1);
    else
        ::unsetenv("KELVO_LOG");
    ::unsetenv("KELVO_LOG_FILE");
    const uint64_t category = Kelvo::LogGetCatID("Kelvo.VovEdo.Stream");
    double ns = 0;
    double baselineNs = 0;
    for (auto _ : state) {
        baselineNs += TimeBatch([&](int i) { EmptyTrace(category, 0x10, "frame %d exposure %f", i, 1.5); });
        ns += TimeBatch([&](int i) { Kelvo::LogTrace(category, 0x10, "frame %d exposure %f", i, 1.5); });
    }
    state.counters["ns_per_call"] = ns / state.iterations();
    state.counters["baseline_ns"] = baselineNs / state.iterations();
    state.counters["ratio"] = ns / baselineNs;
    ::unsetenv("KELVO_LOG");
}

void BM_LogOff(benchmark::State& state) { Run(state, nullptr); }
void BM_LogMaskedOut(benchmark::State& state) { Run(state, "0x100"); }

BENCHMARK(BM_LogOff);
BENCHMARK(BM_LogMaskedOut);

} // namespace

BENCHMARK_MAIN();
