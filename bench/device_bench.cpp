// Guards the cost of a camera's life: applications and tools create a device, open it, close it
// and destroy it constantly (every `kelvo` call, every test, every reconnect), and 256 cameras may
// be open at once. A regression in the creation pipeline or the device (a document read or parsed
// twice, a second node map, the settings or callback bookkeeping growing) shows as a higher ratio
// to the floor that every creation pays: parsing the camera description with CNodeMapFactory and
// building one node map from it, timed in alternating iterations of the same run. Also reports the
// resident memory that 256 created and open cameras add.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/tlfactory.h>
#include <kelvo/xmlfileprovider.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCameras = 256;
constexpr double kTargetRatio = 1.5;
constexpr double kTargetMiB = 64.0;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

double Microseconds(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Result {
    double lifeUs = 0;
    double parseBuildUs = 0;
    double growthMiB = -1;
};
Result g_result;

// The first camera's record and the description bytes its transport layer serves.
bool FirstCamera(Kelvo::CDeviceInfo& info, std::vector<uint8_t>& description) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::DeviceInfoList devices;
    if (factory.EnumerateDevices(devices) < 1)
        return false;
    info = devices[0];
    Kelvo::ITransportLayer* tl = factory.CreateTl(info.GetDeviceClass());
    auto* provider = dynamic_cast<Kelvo::IXmlFileProviderPrivate*>(tl);
    const bool read = provider != nullptr && provider->ReadXmlFile(info, description);
    factory.ReleaseTl(tl);
    return read && !description.empty();
}

void BM_CameraLife(benchmark::State& state) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::CDeviceInfo info;
    std::vector<uint8_t> description;
    if (!FirstCamera(info, description)) {
        state.SkipWithError("no emulated camera or no description");
        return;
    }
    std::vector<double> life, parseBuild;
    for (auto _ : state) {
        // Baseline and candidate alternate, so that both see the same machine load.
        const auto baseStart = Clock::now();
        {
            GenApi::CNodeMapFactory parsed(GenApi::ContentType_Xml, description.data(), description.size());
            GenApi::INodeMap* map = parsed.CreateNodeMap();
            benchmark::DoNotOptimize(map);
            dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
        }
        const auto baseEnd = Clock::now();

        const auto start = Clock::now();
        Kelvo::IKelvoDevice* device = factory.CreateDevice(info);
        device->Open(Kelvo::Control);
        device->Close();
        factory.DestroyDevice(device);
        const auto end = Clock::now();

        life.push_back(Microseconds(start, end));
        parseBuild.push_back(Microseconds(baseStart, baseEnd));
        state.SetIterationTime(life.back() * 1e-6);
    }
    g_result.lifeUs = Median(life);
    g_result.parseBuildUs = Median(parseBuild);
    state.counters["median_us"] = g_result.lifeUs;
    state.counters["parse_build_us"] = g_result.parseBuildUs;
    state.counters["ratio"] = g_result.lifeUs / g_result.parseBuildUs;
}

void BM_OpenCameras(benchmark::State& state) {
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::DeviceInfoList devices;
    if (factory.EnumerateDevices(devices) != kCameras) {
        state.SkipWithError("the emulation did not report 256 cameras");
        return;
    }
    for (auto _ : state) {
        std::vector<Kelvo::IKelvoDevice*> open;
        open.reserve(kCameras);
        const double before = ResidentMiB();
        for (const Kelvo::CDeviceInfo& info : devices) {
            Kelvo::IKelvoDevice* device = factory.CreateDevice(info);
            device->Open(Kelvo::Control);
            open.push_back(device);
        }
        const double growth = ResidentMiB() - before;
        for (Kelvo::IKelvoDevice* device : open) {
            device->Close();
            factory.DestroyDevice(device);
        }
        g_result.growthMiB = std::max(g_result.growthMiB, growth);
    }
    state.counters["growth_MiB"] = g_result.growthMiB;
    state.counters["per_camera_KiB"] = g_result.growthMiB * 1024.0 / kCameras;
}

BENCHMARK(BM_CameraLife)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
// One round: a later one reuses the memory the first gave back and would show less.
BENCHMARK(BM_OpenCameras)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    const double ratio = g_result.parseBuildUs > 0 ? g_result.lifeUs / g_result.parseBuildUs : 0.0;
    std::printf("\ncreate + open + close + destroy through CTlFactory: median %.1f us, x%.2f the time to parse the\n"
                "  camera description and build one node map (median %.1f us) in the same iterations"
                " (target <= x%.1f: %s)\n",
                g_result.lifeUs, ratio, g_result.parseBuildUs, kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED");
    if (g_result.growthMiB >= 0)
        std::printf("%d cameras created and open: resident memory +%.1f MiB, %.0f KiB per camera (target <= %.0f MiB: %s)\n",
                    kCameras, g_result.growthMiB, g_result.growthMiB * 1024.0 / kCameras, kTargetMiB,
                    g_result.growthMiB <= kTargetMiB ? "met" : "MISSED");
    return 0;
}
