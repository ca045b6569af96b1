// Guards the cost of device discovery: applications enumerate often (tools, reconnect loops,
// every CreateDevice of a hand-filled record), and with 256 cameras a regression in building the
// records (a settings-file probe that became expensive, a copy too many, a quadratic sort or
// filter) multiplies. Measured: CTlFactory::EnumerateDevices for 256 emulated cameras without
// settings files, per call and per camera, as a ratio to copying a list of 256 such records
// timed in the same iterations.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include <kelvo/list.h>
#include <kelvo/tlfactory.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCameras = 256;
constexpr int kIterations = 400;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Result {
    double enumerateUs = 0;
    double copyUs = 0;
};
Result g_result;

void BM_EnumerateCameras(benchmark::State& state) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::DeviceInfoList devices;
    // The first call loads the plug-in and creates its transport layer.
    if (factory.EnumerateDevices(devices) != kCameras) {
        state.SkipWithError("the emulation did not report 256 cameras");
        return;
    }
    const Kelvo::DeviceInfoList records = devices;
    std::vector<double> enumerate, copy;
    enumerate.reserve(kIterations);
    copy.reserve(kIterations);
    for (auto _ : state) {
        // Baseline and candidate alternate, so that both see the same machine load.
        const auto copyStart = Clock::now();
        Kelvo::DeviceInfoList copied = records;
        benchmark::DoNotOptimize(copied);
        const auto copyEnd = Clock::now();
        copied = Kelvo::DeviceInfoList();

        const auto start = Clock::now();
        const int count = factory.EnumerateDevices(devices);
        benchmark::DoNotOptimize(count);
        const auto end = Clock::now();

        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        enumerate.push_back(us);
        copy.push_back(std::chrono::duration<double, std::micro>(copyEnd - copyStart).count());
        state.SetIterationTime(us * 1e-6);
    }
    g_result.enumerateUs = Median(enumerate);
    g_result.copyUs = Median(copy);
    state.counters["median_ms"] = g_result.enumerateUs / 1000.0;
    state.counters["per_camera_us"] = g_result.enumerateUs / kCameras;
    state.counters["copy_median_us"] = g_result.copyUs;
    state.counters["ratio_to_copy"] = g_result.enumerateUs / g_result.copyUs;
}

// The transport layer's own share: its EnumerateDevices called directly, without the factory's
// routing and second sort.
void BM_EnumerateTransportLayer(benchmark::State& state) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::ITransportLayer* tl = factory.CreateTl(Kelvo::gcstring("DravikVovEdo"));
    if (tl == nullptr) {
        state.SkipWithError("no emulation transport layer");
        return;
    }
    Kelvo::DeviceInfoList devices;
    for (auto _ : state) {
        const int count = tl->EnumerateDevices(devices);
        benchmark::DoNotOptimize(count);
    }
    factory.ReleaseTl(tl);
}

BENCHMARK(BM_EnumerateTransportLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumerateCameras)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("KELVO_VOVEDO", "256", 1);
    ::unsetenv("KELVO_VOVEDO_PFS_PATH");
    ::unsetenv("KELVO_USE_TL");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nenumerating %d cameras through CTlFactory: median %.3f ms (target <= 1 ms), %.2f us per camera,\n"
                "  x%.1f the time to copy %d device records (median %.1f us) in the same iterations\n",
                kCameras, g_result.enumerateUs / 1000.0, g_result.enumerateUs / kCameras,
                g_result.copyUs > 0 ? g_result.enumerateUs / g_result.copyUs : 0.0, kCameras, g_result.copyUs);
    return 0;
}
