// Guards the hand-off latency between threads: the acquisition thread sleeps on wait objects for
// every frame (start, buffer queued, trigger, timer) and the application sleeps on the result
// event. A regression there (a wait that polls in slices, rounds timeouts up, or takes a detour
// through extra system calls) delays every frame. Measured: the time from Signal() on one thread
// to the waiting thread running again, for KelvoOs::Event, Kelvo::WaitObjectEx alone and inside a
// three-object group like the acquisition thread's, each as a ratio to a std::condition_variable
// baseline woken in the same iterations.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <kelvo/waitobject.h>
#include <os/sync.h>

namespace {

using Clock = std::chrono::steady_clock;

// Pause before each signal, so that the waiter is asleep in its wait and the figure is a real
// wake-up, not a hand-over to a thread still running.
constexpr std::chrono::microseconds kSettle{50};
constexpr int kIterations = 2000;

// The baseline: the manual-reset event that threads without descriptors would build.
class CondVarWaker {
public:
    void Signal() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_signalled = true;
        }
        m_condition.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signalled; });
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};

class OsEventWaker {
public:
    void Signal() { m_event.Signal(); }
    void Wait() { m_event.Wait(KelvoOs::kInfinite); }
    void Reset() { m_event.Reset(); }

private:
    KelvoOs::Event m_event;
};

class WaitObjectExWaker {
public:
    void Signal() { m_event.Signal(); }
    void Wait() { m_event.Wait(Kelvo::kWaitForever); }
    void Reset() { m_event.Reset(); }

private:
    Kelvo::WaitObjectEx m_event = Kelvo::WaitObjectEx::Create(false);
};

// The acquisition thread's shape: terminate and stop first, the awaited event last.
class WaitGroupWaker {
public:
    WaitGroupWaker() {
        m_group.Add(m_terminate);
        m_group.Add(m_stop);
        m_group.Add(m_event);
    }
    void Signal() { m_event.Signal(); }
    void Wait() {
        unsigned int index = 0;
        m_group.WaitForAny(Kelvo::kWaitForever, &index);
    }
    void Reset() { m_event.Reset(); }

private:
    Kelvo::WaitObjectEx m_terminate = Kelvo::WaitObjectEx::Create(false);
    Kelvo::WaitObjectEx m_stop = Kelvo::WaitObjectEx::Create(false);
    Kelvo::WaitObjectEx m_event = Kelvo::WaitObjectEx::Create(false);
    Kelvo::WaitObjects m_group;
};

// A waiting thread and the probe that wakes it, one wake-up per call.
template <class Waker>
class WakeupProbe {
public:
    WakeupProbe() : m_waiter([this] { Run(); }) {}
    ~WakeupProbe() {
        m_stop = true;
        m_waker.Signal();
        m_waiter.join();
    }

    // One signal-to-running latency, in microseconds.
    double WakeOnce() {
        std::this_thread::sleep_for(kSettle);
        m_signalledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        m_waker.Signal();
        m_woken.acquire();
        return m_latencyUs;
    }

private:
    void Run() {
        for (;;) {
            m_waker.Wait();
            const Clock::rep wokeAt = Clock::now().time_since_epoch().count();
            if (m_stop)
                return;
            const Clock::rep signalledAt = m_signalledAt.load(std::memory_order_acquire);
            m_latencyUs = std::chrono::duration<double, std::micro>(Clock::duration(wokeAt - signalledAt)).count();
            m_waker.Reset();
            m_woken.release();
        }
    }

    Waker m_waker;
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::rep> m_signalledAt{0};
    double m_latencyUs = 0.0; // written by the waiter before m_woken is released
    std::binary_semaphore m_woken{0};
    std::thread m_waiter; // last: starts once everything above exists
};

struct Latency {
    double medianUs = 0.0;
    double p99Us = 0.0;
};

Latency Summarize(std::vector<double> samples) {
    Latency latency;
    if (samples.empty())
        return latency;
    std::sort(samples.begin(), samples.end());
    latency.medianUs = samples[samples.size() / 2];
    latency.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return latency;
}

struct Row {
    std::string name;
    Latency candidate;
    Latency baseline;
};
std::vector<Row> g_rows; // in run order, printed after the run

// Each wake-up of the candidate is followed by one of the baseline, so both see the same load on
// the machine and the ratio stays meaningful on a busy one. The baseline's own row (candidate
// also a condition_variable) shows how far the method itself scatters.
template <class Waker>
void BM_Wakeup(benchmark::State& state, const std::string& name) {
    std::vector<double> candidate;
    std::vector<double> baseline;
    candidate.reserve(kIterations);
    baseline.reserve(kIterations);
    {
        WakeupProbe<Waker> probe;
        WakeupProbe<CondVarWaker> baselineProbe;
        for (auto _ : state) {
            const double us = probe.WakeOnce();
            state.SetIterationTime(us * 1e-6);
            candidate.push_back(us);
            baseline.push_back(baselineProbe.WakeOnce());
        }
    }
    Row row{name, Summarize(std::move(candidate)), Summarize(std::move(baseline))};
    state.counters["median_us"] = row.candidate.medianUs;
    state.counters["p99_us"] = row.candidate.p99Us;
    state.counters["base_median_us"] = row.baseline.medianUs;
    state.counters["base_p99_us"] = row.baseline.p99Us;
    if (row.baseline.medianUs > 0.0 && row.baseline.p99Us > 0.0) {
        state.counters["median_ratio"] = row.candidate.medianUs / row.baseline.medianUs;
        state.counters["p99_ratio"] = row.candidate.p99Us / row.baseline.p99Us;
    }
    g_rows.push_back(std::move(row));
}

void PrintRatios() {
    if (g_rows.empty())
        return;
    std::printf("\nwake-up latency, ratio to a condition_variable woken in the same iterations:\n");
    for (const Row& row : g_rows) {
        if (row.baseline.medianUs <= 0.0 || row.baseline.p99Us <= 0.0)
            continue;
        std::printf("  %-28s median %6.1f us (base %6.1f) x%.2f   p99 %6.1f us (base %6.1f) x%.2f\n",
                    row.name.c_str(), row.candidate.medianUs, row.baseline.medianUs,
                    row.candidate.medianUs / row.baseline.medianUs, row.candidate.p99Us, row.baseline.p99Us,
                    row.candidate.p99Us / row.baseline.p99Us);
    }
}

template <class Waker>
void Register(const std::string& name) {
    benchmark::RegisterBenchmark(name.c_str(), [name](benchmark::State& state) { BM_Wakeup<Waker>(state, name); })
        ->Iterations(kIterations)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv) {
    Register<CondVarWaker>("Wakeup/CondVarBaseline");
    Register<OsEventWaker>("Wakeup/KelvoOsEvent");
    Register<WaitObjectExWaker>("Wakeup/WaitObjectEx");
    Register<WaitGroupWaker>("Wakeup/WaitObjectsOfThree");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
