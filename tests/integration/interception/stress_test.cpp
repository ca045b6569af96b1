// Host threads racing each other on devices and grabbers behind adapters, for a bounded time:
// PrepareGrab, QueueBuffer, RetrieveResult, CancelGrab, FinishGrab and GetStreamGrabber on two
// cameras, while a third is created, grabbed from, closed under its worker and destroyed again
// and again. Every buffer queued on the two cameras comes back exactly once; nothing hangs,
// crashes or leaks (run it under the thread and address presets).
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interception.h"

namespace {

using namespace InterceptionTest;
using Clock = std::chrono::steady_clock;

constexpr auto kRaceTime = std::chrono::milliseconds(1500);

// One camera's buffers: each is free (the test holds it) or queued (the grabber holds it, and
// exactly one result must bring it back).
class Ledger {
public:
    explicit Ledger(const std::vector<Kelvo::StreamBufferHandle>& handles) {
        for (Kelvo::StreamBufferHandle handle : handles)
            m_queued[handle] = false;
    }
    // A free buffer, marked queued before it is handed to QueueBuffer; 0 when none is free.
    Kelvo::StreamBufferHandle TakeFree() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [handle, queued] : m_queued) {
            if (!queued) {
                queued = true;
                return handle;
            }
        }
        return 0;
    }
    // QueueBuffer refused it.
    void Unqueue(Kelvo::StreamBufferHandle handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued[handle] = false;
    }
    // A result came back for `handle`.
    void Returned(Kelvo::StreamBufferHandle handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_queued.find(handle);
        if (it == m_queued.end() || !it->second) {
            ++m_unexpected;
            return;
        }
        it->second = false;
        ++m_returned;
    }
    size_t Outstanding() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t count = 0;
        for (const auto& entry : m_queued)
            count += entry.second ? 1 : 0;
        return count;
    }
    size_t Unexpected() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unexpected;
    }
    size_t ReturnedCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_returned;
    }

private:
    mutable std::mutex m_mutex;
    std::map<Kelvo::StreamBufferHandle, bool> m_queued;
    size_t m_unexpected = 0;
    size_t m_returned = 0;
};

// Runs `step` until the race ends, swallowing what racing calls may throw (state errors).
template <class Step>
std::thread Racer(std::atomic<bool>& stop, Step step) {
    return std::thread([&stop, step]() mutable {
        while (!stop.load()) {
            try {
                step();
            } catch (const GenICam::GenericException&) {
            }
        }
    });
}

TEST_F(Interception, RacingHostThreadsGetEveryQueuedBufferBackOnce) {
    P().behaviour.journalResults = false;
    struct Group {
        std::unique_ptr<Camera> camera;
        std::unique_ptr<Ledger> ledger;
        Kelvo::IKelvoDevice* device = nullptr;
    };
    std::vector<Group> groups(2);
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i].device = CreateDevice(i);
        ASSERT_NE(groups[i].device, nullptr);
        groups[i].camera = std::make_unique<Camera>(groups[i].device, 32, 32);
        groups[i].camera->Prepare(6);
        groups[i].camera->Start();
        groups[i].ledger = std::make_unique<Ledger>(groups[i].camera->Handles());
    }
    Kelvo::DeviceInfoList devices = Devices();
    ASSERT_EQ(devices.size(), 3u);

    std::atomic<bool> stop{false};
    std::atomic<size_t> wrongGrabber{0};
    std::vector<std::thread> threads;
    for (Group& group : groups) {
        Kelvo::IStreamGrabber* stream = &group.camera->Stream();
        Kelvo::IKelvoDevice* device = group.device;
        Ledger* ledger = group.ledger.get();
        threads.push_back(Racer(stop, [=] {
            if (const Kelvo::StreamBufferHandle handle = ledger->TakeFree()) {
                try {
                    stream->QueueBuffer(handle);
                } catch (...) {
                    ledger->Unqueue(handle);
                    throw;
                }
            } else {
                std::this_thread::yield();
            }
        }));
        threads.push_back(Racer(stop, [=] {
            Kelvo::GrabResult result;
            if (stream->GetWaitObject().Wait(5) && stream->RetrieveResult(result))
                ledger->Returned(result.Handle);
        }));
        threads.push_back(Racer(stop, [=] {
            stream->CancelGrab();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }));
        threads.push_back(Racer(stop, [=] {
            stream->PrepareGrab();
            Execute(*device, "AcquisitionStart");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }));
        threads.push_back(Racer(stop, [=] {
            stream->FinishGrab();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }));
        threads.push_back(Racer(stop, [=, &wrongGrabber] {
            if (device->GetStreamGrabber(0) != stream)
                ++wrongGrabber;
            std::this_thread::yield();
        }));
    }
    // The third camera: created, grabbed from, closed under its worker and destroyed, over and over,
    // with two threads asking for its grabber at once.
    std::atomic<size_t> churned{0};
    threads.push_back(Racer(stop, [&] {
        Kelvo::IKelvoDevice* device = Factory().CreateDevice(devices[2]);
        Kelvo::IStreamGrabber* other = nullptr;
        std::thread asking([&] { other = device->GetStreamGrabber(0); });
        {
            Camera camera(device, 16, 16);
            asking.join();
            EXPECT_EQ(other, &camera.Stream());
            camera.Prepare(3);
            camera.QueueAll();
            camera.Start();
            Kelvo::GrabResult result;
            camera.Stream().GetWaitObject().Wait(20);
            camera.Stream().RetrieveResult(result);
            if (churned.load() % 2 == 0)
                camera.Stream().Close();
            else
                device->Close();
        }
        Factory().DestroyDevice(device);
        ++churned;
    }));

    std::this_thread::sleep_for(kRaceTime);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    // The race is over. Whatever state it left, a grab prepared now (when it is not) and finished
    // gives back every buffer still out; then nothing may be missing.
    for (Group& group : groups) {
        Kelvo::IStreamGrabber& stream = group.camera->Stream();
        try {
            stream.PrepareGrab();
        } catch (const GenICam::LogicalErrorException&) {
            // Prepared already.
        }
        stream.FinishGrab();
        for (;;) {
            Kelvo::GrabResult result;
            try {
                if (!stream.RetrieveResult(result))
                    break;
                group.ledger->Returned(result.Handle);
            } catch (const GenICam::GenericException&) {
                // An error the worker met during the race, handed on.
            }
        }
        EXPECT_EQ(group.ledger->Outstanding(), 0u) << "a queued buffer never came back";
        EXPECT_EQ(group.ledger->Unexpected(), 0u) << "a buffer came back twice, or unqueued";
        EXPECT_GT(group.ledger->ReturnedCount(), 0u);
        for (Kelvo::StreamBufferHandle handle : group.camera->Handles())
            stream.DeregisterBuffer(handle);
        stream.Close();
        Factory().DestroyDevice(group.device);
    }
    EXPECT_EQ(wrongGrabber.load(), 0u);
    EXPECT_GT(churned.load(), 0u);
}

} // namespace
