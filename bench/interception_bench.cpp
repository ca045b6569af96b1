// Guards what an interception plug-in costs an application: grabs through CTlFactory and the real
// emulation with a pass-through plug-in in front of it (every device and stream grabber wrapped,
// nothing changed), each beside the same grab without the plug-in. Both are measured in the same
// run, in rounds that alternate which goes first, so that drift of the machine falls on both:
// - latency per result, 640 x 480 Mono8 free-running, one buffer: QueueBuffer to the result
//   retrieved; the worker's hop must add at most 20 us to the median;
// - throughput, 4096 x 4096 Mono8 free-running, four buffers requeued at once: frames per second
//   with the plug-in at least 95 % of those without.
// Pass --quick for fewer frames.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/tlfactory.h>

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

// The factory with or without the plug-in: the setting is read when the transport layer is
// created, so the factory starts afresh.
void UsePlugin(bool on) {
    if (on)
        ::setenv("KELVO_SETTING_TransportLayerPluginX64", PASSTHROUGH_PLUGIN_PATH, 1);
    else
        ::unsetenv("KELVO_SETTING_TransportLayerPluginX64");
    Kelvo::CTlFactory::GetInstance().Reset();
}

// The first camera, open and configured, with `count` buffers registered and the grab prepared
// and started. Everything goes back on destruction.
class CGrab {
public:
    CGrab(std::initializer_list<std::pair<const char*, const char*>> settings, size_t count) {
        Kelvo::DeviceInfoList devices;
        Kelvo::CTlFactory::GetInstance().EnumerateDevices(devices);
        m_device = Kelvo::CTlFactory::GetInstance().CreateDevice(devices.at(0));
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

// Round trips of one buffer, in us.
bool MeasureLatency(size_t frames, std::vector<double>& samples) {
    CGrab grab(kFreeRunning640, 1);
    for (size_t i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        grab.Stream().QueueBuffer(grab.Handles()[0]);
        if (!grab.Next())
            return false;
        samples.push_back(Us(Clock::now() - t0));
    }
    return true;
}

// Frames per second over `frames` frames, four buffers in flight.
bool MeasureThroughput(size_t frames, double& fps) {
    CGrab grab(kFreeRunning4096, 4);
    for (Kelvo::StreamBufferHandle handle : grab.Handles())
        grab.Stream().QueueBuffer(handle);
    // The first frames warm the pages of the buffers.
    for (size_t i = 0; i < 4; ++i) {
        if (!grab.Next())
            return false;
    }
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
        grab.Stream().QueueBuffer(result.Handle);
    }
    fps = static_cast<double>(frames) / (Us(Clock::now() - t0) * 1e-6);
    return true;
}

void BM_LatencyPerResult640(benchmark::State& state) {
    const size_t rounds = g_quick ? 2 : 6;
    const size_t frames = g_quick ? 300 : 1500;
    std::vector<double> plain, wrapped;
    for (auto _ : state) {
        for (size_t round = 0; round < rounds; ++round) {
            for (bool withPlugin : {round % 2 == 1, round % 2 == 0}) {
                UsePlugin(withPlugin);
                if (!MeasureLatency(frames, withPlugin ? wrapped : plain))
                    return state.SkipWithError("a frame failed or did not come");
            }
        }
        state.SetIterationTime(1.0);
    }
    UsePlugin(false);
    const double p = Median(plain), w = Median(wrapped);
    state.counters["plain_us"] = p;
    state.counters["plugin_us"] = w;
    state.counters["extra_us"] = w - p;
    Summary(w - p <= 20.0,
            "latency per result 640x480 Mono8, one buffer: median %.1f us without, %.1f us with the plug-in, "
            "%+.1f us (target <= +20)",
            p, w, w - p);
}

void BM_Throughput4096(benchmark::State& state) {
    const size_t rounds = g_quick ? 2 : 8;
    const size_t frames = g_quick ? 20 : 60;
    std::vector<double> plain, wrapped, ratios;
    for (auto _ : state) {
        for (size_t round = 0; round < rounds; ++round) {
            double fps[2] = {0, 0};
            for (bool withPlugin : {round % 2 == 1, round % 2 == 0}) {
                UsePlugin(withPlugin);
                if (!MeasureThroughput(frames, fps[withPlugin]))
                    return state.SkipWithError("a frame failed or did not come");
            }
            plain.push_back(fps[0]);
            wrapped.push_back(fps[1]);
            // Each round's pair ran back to back: its ratio is the least disturbed by drift.
            ratios.push_back(fps[1] / fps[0]);
        }
        state.SetIterationTime(1.0);
    }
    UsePlugin(false);
    const double p = Median(plain), w = Median(wrapped), r = Median(ratios);
    state.counters["plain_fps"] = p;
    state.counters["plugin_fps"] = w;
    state.counters["ratio"] = r;
    Summary(r >= 0.95,
            "throughput 4096x4096 Mono8, four buffers: %.1f fps without, %.1f fps with the plug-in, "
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
    ::setenv("KELVO_VOVEDO", "1", 0);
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
