// Sixteen threads share one transport layer for a bounded time. Each creates its own camera, opens
// it, reads and writes features, fires the removal test with callbacks that register and
// deregister while the dispatch runs, closes and destroys the camera, again and again. Run under
// the tsan preset it shows the device, the pipeline and the registry free of races and deadlocks.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>

#include "emulation.h"

namespace {

using namespace DeviceIntegration;

constexpr int kThreads = 16;
constexpr auto kDuration = std::chrono::seconds(3);
constexpr int kMaxRounds = 200;

struct Worker {
    int rounds = 0;
    std::string failure;
};

// One camera's life, with removal callbacks changing the table while it is dispatched.
void CameraRound(const Kelvo::CDeviceInfo& record, int round) {
    Kelvo::IKelvoDevice* device = Kelvo::CTlFactory::GetInstance().CreateDevice(record);
    device->Open(Kelvo::Control);
    GenApi::INodeMap* map = device->GetNodeMap();
    GenApi::CIntegerPtr(map->GetNode("GainRaw"))->SetValue(192 + round % 800);
    GenApi::CIntegerPtr(map->GetNode("Width"))->SetValue(64 + round % 512);
    GenApi::CStringPtr(map->GetNode("DummyRegister"))->SetValue(("r" + std::to_string(round)).c_str());
    if (GenApi::CIntegerPtr(map->GetNode("PayloadSize"))->GetValue() != (64 + round % 512) * 1040)
        throw std::runtime_error("PayloadSize does not follow Width");

    std::atomic<int> fired{0};
    auto handles = std::make_shared<std::vector<Kelvo::DeviceCallbackHandle>>();
    Kelvo::DeviceCallback churn = Kelvo::MakeDeviceCallback([&fired](Kelvo::IKelvoDevice* self) {
        ++fired;
        Kelvo::DeviceCallback extra = Kelvo::MakeDeviceCallback([&fired](Kelvo::IKelvoDevice*) { ++fired; });
        const Kelvo::DeviceCallbackHandle handle = self->RegisterRemovalCallback(extra);
        self->DeregisterRemovalCallback(handle);
    });
    Kelvo::DeviceCallback counter = Kelvo::MakeDeviceCallback([&fired](Kelvo::IKelvoDevice*) { ++fired; });
    handles->push_back(device->RegisterRemovalCallback(churn));
    handles->push_back(device->RegisterRemovalCallback(counter));
    GenApi::CCommandPtr(map->GetNode("FirePnPCallback"))->Execute();
    if (fired.load() != 2)
        throw std::runtime_error("removal callbacks fired " + std::to_string(fired.load()) + " times");
    if (!device->DeregisterRemovalCallback((*handles)[1]))
        throw std::runtime_error("a live handle was not found");
    device->Close();
    Kelvo::CTlFactory::GetInstance().DestroyDevice(device);
}

TEST_F(Emulation, SixteenThreadsShareOneTransportLayer) {
    m_env.Set("KELVO_VOVEDO", std::to_string(kThreads));
    Kelvo::DeviceInfoList devices;
    ASSERT_EQ(Factory().EnumerateDevices(devices), kThreads);

    std::vector<Worker> workers(kThreads);
    std::vector<std::thread> threads;
    const auto end = std::chrono::steady_clock::now() + kDuration;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            Worker& worker = workers[static_cast<size_t>(i)];
            try {
                while (worker.rounds < kMaxRounds && std::chrono::steady_clock::now() < end) {
                    // Every fourth round resolves the camera by enumeration, as a hand-filled
                    // record would.
                    Kelvo::CDeviceInfo record = devices[static_cast<size_t>(i)];
                    if (worker.rounds % 4 == 3) {
                        Kelvo::DeviceInfoList found;
                        Kelvo::CTlFactory::GetInstance().EnumerateDevices(found);
                        record = found.at(static_cast<size_t>(i));
                    }
                    CameraRound(record, worker.rounds);
                    ++worker.rounds;
                }
            } catch (const GenICam::GenericException& e) {
                worker.failure = e.GetDescription();
            } catch (const std::exception& e) {
                worker.failure = e.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(workers[static_cast<size_t>(i)].failure, "");
        EXPECT_GE(workers[static_cast<size_t>(i)].rounds, 1);
    }
}

} // namespace
