// Guards what an interception plug-in costs an application: grabs through CTlFactory and the real
// emulation with a pass-through plug-in loaded (bench/passthrough_plugin.cpp), from a camera it
// wraps (device and stream grabber adapters, the worker's hop for every result) beside a camera
// it leaves alone (the emulation's own path). Both cameras are open in the same process at the
// same time and are measured alternately, so that the load of the machine falls on both alike:
// - latency per result, 640 x 480 Mono8, free-running, one buffer: QueueBuffer to the result
//   retrieved, frame by frame on each camera in turn; the worker's hop must add at most 20 us to
//   the median;
// - throughput, 4096 x 4096 Mono8, free-running, four buffers requeued at once, in rounds that
//   alternate the cameras: frames per second through the adapters at least 95 % of those without
//   (the median of the rounds' ratios).
// Pass --quick for fewer frames.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/tlfactory.h>
#include <kelvo/waitobject.h>

namespace {

using Clock = std::chrono::steady_clock;
bool g_quick = false;
std::vector<std::string> g_summary;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class... Values>
void Summary(bool ok, const char* format, Values... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    g_summary.push_back(std::string(line) + (ok ? " ok" : " ABOVE TARGET"));
}

// The factory with the plug-in loaded, afresh.
void LoadPlugin() {
    ::setenv("KELVO_SETTING_TransportLayerPluginX64", PASSTHROUGH_PLUGIN_PATH, 1);
    Kelvo::CTlFactory::GetInstance().Reset();
}

// Camera `index` (0: the one the plug-in leaves alone), open and configured, with `count` buffers
// registered and the grab prepared and started. Everything goes back on destruction.
class CGrab {
public:
    CGrab(size_t index, std::initializer_list<std::pair<const char*, const char*>> settings, size_t count) {
        Kelvo::DeviceInfoList devices;
        Kelvo::CTlFactory::GetInstance().EnumerateDevices(devices);
        m_device = Kelvo::CTlFactory::GetInstance().CreateDevice(devices.at(index));
        m_device->Open(Kelvo::Control);
        for (const auto& [name, value] : settings)
            GenApi::CValuePtr(Node(name))->FromString(value);
        GenApi::CValuePtr(Node("PixelFormat"))->ToString();
        const auto size = static_cast<size_t>(GenApi::CIntegerPtr(Node("PayloadSize"))->GetValue());
        m_stream = m_device->GetStreamGrabber(0);
        m_stream->Open();
        for (size_t i = 0; i < count; ++i) {
            m_memory.emplace_back(size, uint8_t{0});
            m_handles.push_back(m_stream->RegisterBuffer(m_memory.back().data(), size));
        }
        m_stream->PrepareGrab();
        GenApi::CCommandPtr(Node("AcquisitionStart"))->Execute();
    }
    ~CGrab() {
        GenApi::CCommandPtr(Node("AcquisitionStop"))->Execute();
        m_stream->FinishGrab();
        Kelvo::GrabResult drained;
        while (m_stream->RetrieveResult(drained)) {
        }
        for (Kelvo::StreamBufferHandle handle : m_handles)
            m_stream->DeregisterBuffer(handle);
        m_stream->Close();
        m_device->Close();
        Kelvo::CTlFactory::GetInstance().DestroyDevice(m_device);
    }
    CGrab(const CGrab&) = delete;
    CGrab& operator=(const CGrab&) = delete;

    const std::vector<Kelvo::StreamBufferHandle>& Handles() const { return m_handles; }
    Kelvo::IStreamGrabber& Stream() { return *m_stream; }
    // The next grabbed result; false when none came within a generous bound or it failed.
    bool Next() {
        Kelvo::GrabResult result;
        for (int i = 0; i < 200; ++i) {
            if (m_stream->GetWaitObject().Wait(100) && m_stream->RetrieveResult(result))
                return result.Status == Kelvo::Grabbed;
        }
        return false;
    }

private:
    GenApi::INode* Node(const char* name) { return m_device->GetNodeMap()->GetNode(name); }

    Kelvo::IKelvoDevice* m_device = nullptr;
    Kelvo::IStreamGrabber* m_stream = nullptr;
    std::vector<std::vector<uint8_t>> m_memory;
    std::vector<Kelvo::StreamBufferHandle> m_handles;
};

constexpr std::initializer_list<std::pair<const char*, const char*>> kFreeRunning640 = {
    {"Width", "640"}, {"Height", "480"}, {"PixelFormat", "Mono8"}, {"TestImageSelector", "Testimage2"},
    {"ExposureTimeAbs", "100"}, {"AcquisitionFrameRateEnable", "0"}, {"AcquisitionMode", "Continuous"}};
constexpr std::initializer_list<std::pair<const char*, const char*>> kFreeRunning4096 = {
    {"Width", "4096"}, {"Height", "4096"}, {"PixelFormat", "Mono8"}, {"TestImageSelector", "Testimage2"},
    {"ExposureTimeAbs", "100"}, {"AcquisitionFrameRateEnable", "0"}, {"AcquisitionMode", "Continuous"}};

// Half the round trip of two events between two threads: one cross-thread wake-up through the
// host's wait objects, the floor of what the worker's hop can cost on this machine.
double WakeUpUs(size_t count) {
    Kelvo::WaitObjectEx ping = Kelvo::WaitObjectEx::Create(false);
    Kelvo::WaitObjectEx pong = Kelvo::WaitObjectEx::Create(false);
    std::thread partner([&] {
        for (size_t i = 0; i < count; ++i) {
            ping.Wait(Kelvo::kWaitForever);
            ping.Reset();
            pong.Signal();
        }
    });
    std::vector<double> halves;
    for (size_t i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        ping.Signal();
        pong.Wait(Kelvo::kWaitForever);
        pong.Reset();
        halves.push_back(Us(Clock::now() - t0) / 2);
    }
    partner.join();
    return Median(halves);
}

// One buffer's round trip, in us.
bool RoundTrip(CGrab& grab, std::vector<double>& samples) {
    const auto t0 = Clock::now();
    grab.Stream().QueueBuffer(grab.Handles()[0]);
    if (!grab.Next())
        return false;
    samples.push_back(Us(Clock::now() - t0));
    return true;
}

// Frames per second over `frames` frames, four buffers in flight.
bool MeasureThroughput(CGrab& grab, size_t frames, double& fps) {
    for (Kelvo::StreamBufferHandle handle : grab.Handles())
        grab.Stream().QueueBuffer(handle);
    const auto t0 = Clock::now();
    for (size_t i = 0; i < frames; ++i) {
        Kelvo::GrabResult result;
        bool got = false;
        for (int attempt = 0; attempt < 200 && !got; ++attempt)
            got = grab.Stream().GetWaitObject().Wait(100) && grab.Stream().RetrieveResult(result);
        if (!got || result.Status != Kelvo::Grabbed)
            return false;
        if (i + grab.Handles().size() < frames)
            grab.Stream().QueueBuffer(result.Handle);
    }
    fps = static_cast<double>(frames) / (Us(Clock::now() - t0) * 1e-6);
    return true;
}

void BM_LatencyPerResult640(benchmark::State& state) {
    const size_t frames = g_quick ? 1000 : 6000;
    std::vector<double> plain, wrapped;
    for (auto _ : state) {
        LoadPlugin();
        CGrab direct(0, kFreeRunning640, 1);
        CGrab intercepted(1, kFreeRunning640, 1);
        for (size_t i = 0; i < frames; ++i) {
            // Which goes first alternates too.
            const bool ok = i % 2 == 0 ? RoundTrip(direct, plain) && RoundTrip(intercepted, wrapped)
                                       : RoundTrip(intercepted, wrapped) && RoundTrip(direct, plain);
            if (!ok)
                return state.SkipWithError("a frame failed or did not come");
        }
        state.SetIterationTime(1.0);
    }
    const double p = Median(plain), w = Median(wrapped);
    const double wakeUp = WakeUpUs(frames);
    state.counters["plain_us"] = p;
    state.counters["plugin_us"] = w;
    state.counters["extra_us"] = w - p;
    state.counters["wakeup_us"] = wakeUp;
    Summary(w - p <= 20.0,
            "latency per result 640x480 Mono8, one buffer, %zu frames each: median %.1f us without, %.1f us "
            "through the adapters, %+.1f us (target <= +20; one thread wake-up here: %.1f us)",
            plain.size(), p, w, w - p, wakeUp);
}

void BM_Throughput4096(benchmark::State& state) {
    const size_t rounds = g_quick ? 2 : 12;
    const size_t frames = g_quick ? 20 : 100;
    std::vector<double> plain, wrapped, ratios;
    for (auto _ : state) {
        LoadPlugin();
        CGrab direct(0, kFreeRunning4096, 4);
        CGrab intercepted(1, kFreeRunning4096, 4);
        // A first round warms the buffers' pages.
        double fps[2] = {0, 0};
        if (!MeasureThroughput(direct, 8, fps[0]) || !MeasureThroughput(intercepted, 8, fps[1]))
            return state.SkipWithError("a frame failed or did not come");
        for (size_t round = 0; round < rounds; ++round) {
            for (bool throughAdapters : {round % 2 == 1, round % 2 == 0}) {
                if (!MeasureThroughput(throughAdapters ? intercepted : direct, frames, fps[throughAdapters]))
                    return state.SkipWithError("a frame failed or did not come");
            }
            plain.push_back(fps[0]);
            wrapped.push_back(fps[1]);
            ratios.push_back(fps[1] / fps[0]);
        }
        state.SetIterationTime(1.0);
    }
    const double p = Median(plain), w = Median(wrapped), r = Median(ratios);
    state.counters["plain_fps"] = p;
    state.counters["plugin_fps"] = w;
    state.counters["ratio"] = r;
    Summary(r >= 0.95,
            "throughput 4096x4096 Mono8, four buffers: %.1f fps without, %.1f fps through the adapters, "
            "median ratio of %zu rounds %.1f %% (target >= 95 %%)",
            p, w, ratios.size(), 100.0 * r);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_quick = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    ::setenv("KELVO_VOVEDO", "2", 1);
    benchmark::RegisterBenchmark("Interception/LatencyPerResult640", BM_LatencyPerResult640)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Interception/Throughput4096", BM_Throughput4096)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\ninterception plug-in against the same grab without it:\n");
    for (const std::string& line : g_summary)
        std::printf("  %s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}
