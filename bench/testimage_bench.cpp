// Guards the cost of drawing a test image: every frame of an emulated camera is drawn once, and at
// 4096 x 4096 a generator that falls back to per-pixel arithmetic (or draws twice) costs several
// times the memory bandwidth. Measured: drawing Testimage1, Testimage2 and Off into a 16 MiB
// Mono8 frame, each as a ratio to one memset of 16 MiB timed in alternating iterations (target
// at most 1.3).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravikvovedostreamgrabbertestimage.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSide = 4096;
constexpr size_t kBytes = size_t{kSide} * kSide;
constexpr double kTarget = 1.3;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Row {
    std::string name;
    double drawMs;
    double memsetMs;
};
std::vector<Row> g_rows;

void BM_Draw(benchmark::State& state, const char* name, uint32_t selector) {
    std::vector<uint8_t> frame(kBytes, 1);
    std::vector<uint8_t> baseline(kBytes, 1);
    VovEdo::CTestImageSource source;
    VovEdo::SFrameInputs inputs;
    inputs.Width = kSide;
    inputs.Height = kSide;
    inputs.Selector = selector;
    inputs.Exposure = 10000;
    inputs.ExposureMin = 100;
    inputs.Gain = 192;
    inputs.OffsetX = 3;
    source.Draw(inputs, frame.data()); // the ramp table, built once per width
    std::vector<double> draw, fill;
    uint8_t level = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memset(baseline.data(), ++level, kBytes);
        benchmark::DoNotOptimize(baseline.data());
        const auto t1 = Clock::now();
        source.Draw(inputs, frame.data());
        benchmark::DoNotOptimize(frame.data());
        const auto t2 = Clock::now();
        fill.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        draw.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        state.SetIterationTime(draw.back() * 1e-3);
    }
    Row row{name, Median(draw), Median(fill)};
    state.counters["draw_ms"] = row.drawMs;
    state.counters["memset_ms"] = row.memsetMs;
    state.counters["ratio"] = row.drawMs / row.memsetMs;
    g_rows.push_back(row);
}

} // namespace

int main(int argc, char** argv) {
    for (const auto& [name, selector] : {std::pair<const char*, uint32_t>{"Draw/Testimage1", 1},
                                         {"Draw/Testimage2", 2}, {"Draw/Off", 0}}) {
        benchmark::RegisterBenchmark(name, [name = name, selector = selector](benchmark::State& state) {
            BM_Draw(state, name, selector);
        })->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n4096 x 4096 Mono8 test image, median, ratio to one memset of 16 MiB (target <= %.1f):\n", kTarget);
    for (const Row& row : g_rows)
        std::printf("  %-16s %6.3f ms (memset %6.3f ms) x%.2f %s\n", row.name.c_str(), row.drawMs, row.memsetMs,
                    row.drawMs / row.memsetMs, row.drawMs / row.memsetMs <= kTarget ? "ok" : "ABOVE TARGET");
    benchmark::Shutdown();
    return 0;
}
