// Guards what an emulated camera costs an application, through CTlFactory and the real plug-in:
// - free-running 4096 x 4096 Mono8 (Testimage2, exposure 100 us, no frame rate, 4 buffers): time
//   per frame against one memcpy of 16 MiB timed in the same iterations (target at most 2.5): a
//   copy too many or a per-pixel loop shows here;
// - software trigger to RetrieveResult at 640 x 480, shortest exposure: median and p99 (targets
//   200 us and 2 ms), beside a condition_variable hand-off between two threads in the same run;
// - pacing at 100 fps for 10 s: mean interval within 2 % of 10 ms, p99 deviation at most 1 ms,
//   beside a sleep_until loop at the same period;
// - 64 cameras grabbing 640 x 480 at 10 fps: total process CPU at most 10 % of one core;
// - idle grabbers (open, and started with no buffer queued) use no CPU: the acquisition threads'
//   own CPU time over a second, next to the process's whole CPU in the same second.
// Pass --quick for shorter runs (pacing over 2 s).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "emulatedcamera.h"

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/tlfactory.h>

namespace {

using VovEdoBench::CCamera;
using VovEdoBench::Devices;
using Clock = std::chrono::steady_clock;
bool g_quick = false;
std::vector<std::string> g_summary;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// One line of the closing summary, with its verdict against the target.
template <class... Values>
void Summary(bool ok, const char* format, Values... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    g_summary.push_back(std::string(line) + (ok ? " ok" : " ABOVE TARGET"));
}

// Process CPU (user + system) so far.
double ProcessCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time of every thread of that name, in ns (the scheduler's own account).
double ThreadsCpuNs(const std::string& name) {
    double total = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            std::ifstream comm(task + "/comm");
            std::string line;
            if (!std::getline(comm, line) || line != name)
                continue;
            std::ifstream schedstat(task + "/schedstat");
            double ns = 0;
            schedstat >> ns;
            total += ns;
        }
        ::closedir(dir);
    }
    return total;
}

void BM_FreeRunning4096(benchmark::State& state) {
    if (Devices().empty())
        return state.SkipWithError("no emulated camera (KELVO_VOVEDO)");
    CCamera camera(Devices()[0]);
    camera.Configure({{"Width", "4096"}, {"Height", "4096"}, {"PixelFormat", "Mono8"},
                      {"TestImageSelector", "Testimage2"}, {"ExposureTimeAbs", "100"},
                      {"AcquisitionFrameRateEnable", "0"}, {"AcquisitionMode", "Continuous"}});
    constexpr size_t kQueued = 4;
    camera.Prepare(kQueued);
    camera.Execute("AcquisitionStart");
    std::vector<double> frame, copy;
    if (!VovEdoBench::FramesAgainstMemcpy(state, camera, kQueued, size_t{4096} * 4096, frame, copy))
        return;
    const double f = Percentile(frame, 0.5), c = Percentile(copy, 0.5);
    state.counters["frame_ms"] = f;
    state.counters["memcpy_ms"] = c;
    state.counters["ratio"] = f / c;
    Summary(f / c <= 2.5, "free-running 4096x4096 Mono8: %.3f ms per frame, memcpy of 16 MiB %.3f ms, x%.2f (target <= 2.5)",
            f, c, f / c);
}

// Two threads handing a flag over through a condition_variable: the floor of any cross-thread
// wake-up on this machine.
class CHandOff {
public:
    CHandOff() : m_thread([this] { Run(); }) {}
    ~CHandOff() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    double RoundTripUs() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto t0 = Clock::now();
        m_request = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_request; });
        return Us(Clock::now() - t0);
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_request || m_stop; });
            if (m_stop)
                return;
            m_request = false;
            m_changed.notify_all();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_request = false;
    bool m_stop = false;
    std::thread m_thread;
};

void BM_TriggerLatency(benchmark::State& state) {
    if (Devices().empty())
        return state.SkipWithError("no emulated camera (KELVO_VOVEDO)");
    CCamera camera(Devices()[0]);
    camera.Configure({{"Width", "640"}, {"Height", "480"}, {"ExposureTimeAbs", "100"},
                      {"AcquisitionMode", "Continuous"}, {"TriggerMode", "On"}});
    camera.Prepare(1);
    camera.QueueAll();
    camera.Execute("AcquisitionStart");
    CHandOff handOff;
    std::vector<double> latency, baseline;
    for (auto _ : state) {
        while (!camera.Waiting()) {
        }
        const auto t0 = Clock::now();
        camera.Execute("TriggerSoftware");
        Kelvo::GrabResult result;
        if (!camera.Next(result))
            return state.SkipWithError("no frame after the trigger");
        const auto t1 = Clock::now();
        latency.push_back(Us(t1 - t0));
        state.SetIterationTime(Us(t1 - t0) * 1e-6);
        baseline.push_back(handOff.RoundTripUs());
        camera.Stream().QueueBuffer(result.Handle);
    }
    const double median = Percentile(latency, 0.5), p99 = Percentile(latency, 0.99);
    const double baseMedian = Percentile(baseline, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["handoff_median_us"] = baseMedian;
    Summary(median <= 200 && p99 <= 2000,
            "software trigger to RetrieveResult 640x480: median %.1f us, p99 %.1f us (targets 200, 2000), cv hand-off "
            "median %.1f us",
            median, p99, baseMedian);
}

void BM_Pacing100fps(benchmark::State& state) {
    if (Devices().empty())
        return state.SkipWithError("no emulated camera (KELVO_VOVEDO)");
    const auto duration = std::chrono::seconds(g_quick ? 2 : 10);
    for (auto _ : state) {
        CCamera camera(Devices()[0]);
        camera.Configure({{"Width", "640"}, {"Height", "480"}, {"ExposureTimeAbs", "100"},
                          {"AcquisitionMode", "Continuous"}, {"AcquisitionFrameRateEnable", "1"},
                          {"AcquisitionFrameRateAbs", "100"}});
        camera.Prepare(4);
        camera.QueueAll();
        // The baseline paces a thread of its own with sleep_until at the same period meanwhile.
        std::vector<double> sleeps;
        std::atomic<bool> done{false};
        std::thread sleeper([&] {
            auto next = Clock::now();
            auto last = next;
            while (!done) {
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                const auto now = Clock::now();
                sleeps.push_back(Ms(now - last));
                last = now;
            }
        });
        camera.Execute("AcquisitionStart");
        std::vector<double> intervals;
        Clock::time_point last{};
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            Kelvo::GrabResult result;
            if (!camera.Next(result))
                break;
            const auto now = Clock::now();
            if (last != Clock::time_point{})
                intervals.push_back(Ms(now - last));
            last = now;
            camera.Stream().QueueBuffer(result.Handle);
        }
        done = true;
        sleeper.join();
        double sum = 0;
        std::vector<double> deviation;
        for (double i : intervals) {
            sum += i;
            deviation.push_back(std::abs(i - 10.0));
        }
        const double mean = intervals.empty() ? 0 : sum / static_cast<double>(intervals.size());
        const double p99 = Percentile(deviation, 0.99);
        std::vector<double> sleepDeviation;
        for (double s : sleeps)
            sleepDeviation.push_back(std::abs(s - 10.0));
        const double sleepP99 = Percentile(sleepDeviation, 0.99);
        state.counters["mean_ms"] = mean;
        state.counters["p99_dev_ms"] = p99;
        state.counters["sleep_p99_dev_ms"] = sleepP99;
        state.SetIterationTime(std::chrono::duration<double>(duration).count());
        Summary(std::abs(mean - 10.0) <= 0.2 && p99 <= 1.0,
                "pacing at 100 fps: mean interval %.3f ms, p99 deviation %.3f ms (sleep_until loop %.3f ms), %zu frames",
                mean, p99, sleepP99, intervals.size() + 1);
    }
}

void BM_SixtyFourCameras(benchmark::State& state) {
    if (Devices().size() < 64)
        return state.SkipWithError("needs KELVO_VOVEDO=64 or more");
    for (auto _ : state) {
        std::vector<std::unique_ptr<CCamera>> cameras;
        Kelvo::WaitObjects results;
        for (size_t i = 0; i < 64; ++i) {
            cameras.push_back(std::make_unique<CCamera>(Devices()[i]));
            CCamera& camera = *cameras.back();
            camera.Configure({{"Width", "640"}, {"Height", "480"}, {"AcquisitionMode", "Continuous"},
                              {"AcquisitionFrameRateEnable", "1"}, {"AcquisitionFrameRateAbs", "10"}});
            camera.Prepare(4);
            camera.QueueAll();
            results.Add(camera.Stream().GetWaitObject());
        }
        for (auto& camera : cameras)
            camera->Execute("AcquisitionStart");
        // One application thread serves all 64 wait objects, requeueing each result.
        uint64_t frames = 0;
        double cpuStart = 0;
        Clock::time_point measureStart{};
        const auto warmEnd = Clock::now() + std::chrono::seconds(1);
        const auto end = warmEnd + std::chrono::seconds(g_quick ? 2 : 5);
        bool measuring = false;
        while (Clock::now() < end) {
            if (!measuring && Clock::now() >= warmEnd) {
                measuring = true;
                frames = 0;
                cpuStart = ProcessCpuMs();
                measureStart = Clock::now();
            }
            unsigned index = 0;
            if (!results.WaitForAny(100, &index))
                continue;
            Kelvo::GrabResult result;
            while (cameras[index]->Stream().RetrieveResult(result)) {
                ++frames;
                cameras[index]->Stream().QueueBuffer(result.Handle);
            }
        }
        const double wallMs = Ms(Clock::now() - measureStart);
        const double cpuMs = ProcessCpuMs() - cpuStart;
        const double share = cpuMs / wallMs * 100.0;
        const double fps = static_cast<double>(frames) / (wallMs / 1000.0);
        state.counters["cpu_percent_of_a_core"] = share;
        state.counters["fps_total"] = fps;
        state.SetIterationTime(wallMs * 1e-3);
        Summary(share <= 10.0, "64 cameras 640x480 at 10 fps: %.1f %% of one core, %.0f frames/s in all (%.1f ms CPU)",
                share, fps, cpuMs);
    }
}

void BM_IdleGrabbers(benchmark::State& state) {
    if (Devices().size() < 2)
        return state.SkipWithError("needs two cameras");
    for (auto _ : state) {
        CCamera open(Devices()[0]);
        open.Stream().Open();
        CCamera started(Devices()[1]);
        started.Configure({{"AcquisitionMode", "Continuous"}});
        started.Prepare(2);
        started.Execute("AcquisitionStart"); // no buffer queued
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double threadsBefore = ThreadsCpuNs("VovEdoImageAcq");
        const double processBefore = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double threadsUs = (ThreadsCpuNs("VovEdoImageAcq") - threadsBefore) / 1e3;
        const double processUs = (ProcessCpuMs() - processBefore) * 1e3;
        state.counters["thread_cpu_us_per_s"] = threadsUs;
        state.counters["process_cpu_us_per_s"] = processUs;
        state.SetIterationTime(1.0);
        Summary(threadsUs <= 1000.0, "idle grabbers (open; started, nothing queued): threads %.0f us CPU in 1 s, process %.0f us",
                threadsUs, processUs);
    }
}

} // namespace

int main(int argc, char** argv) {
    g_quick = VovEdoBench::TakeQuickFlag(argc, argv);
    ::setenv("KELVO_VOVEDO", "64", 0);
    benchmark::RegisterBenchmark("Streaming/FreeRunning4096", BM_FreeRunning4096)
        ->Iterations(g_quick ? 10 : 40)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Streaming/TriggerLatency640", BM_TriggerLatency)
        ->Iterations(g_quick ? 300 : 2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Streaming/Pacing100fps", BM_Pacing100fps)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Streaming/SixtyFourCameras10fps", BM_SixtyFourCameras)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Streaming/IdleGrabbers", BM_IdleGrabbers)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nstreaming through CTlFactory and the plug-in:\n");
    for (const std::string& line : g_summary)
        std::printf("  %s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}
