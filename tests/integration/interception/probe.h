#pragma once
// The test program's side of the probe plug-in: plug-in objects at all three levels that write
// what they are told into a journal and do what the running test asks of them (Behaviour), and
// the counts of objects alive. One Probe per process, reset by the fixture before each test.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kelvoplugin/interceptionplugin.h>

namespace InterceptionTest {

// The calls the plug-in objects saw, in order, as short texts ("OnOpening 3", "AttachDevice").
class Journal {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    size_t Count(const std::string& entry) const;
    // The entries equal to one of `names`, in order.
    std::vector<std::string> Only(const std::vector<std::string>& names) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// What the running test makes the plug-in do. Empty members: the plug-in wraps everything and
// changes nothing. Set them before the plug-in is used; the worker threads read them.
struct Behaviour {
    bool createNoPlugin = false;
    bool createThrows = false;
    bool journalResults = true;
    std::function<void(Kelvo::DeviceInfoList&)> onDevicesEnumerated;
    std::function<void(Kelvo::CDeviceInfo&, Kelvo::gcstring_vector&)> onDeviceCreation;
    std::function<bool(const Kelvo::CDeviceInfo&)> wrapDevice;
    std::function<void(uint32_t)> onCreateStreamGrabberPlugin;
    std::function<bool(uint32_t)> wrapStreamGrabber;
    std::function<void(Kelvo::AccessModeSet&)> onOpening;
    std::function<void()> onGrabPrepared;
    std::function<void(const Kelvo::GrabResult&, Kelvo::GrabResult&)> onResult;
};

class Probe {
public:
    static Probe& Get();
    // Forgets everything; the counts of live objects are kept (they must reach 0 by themselves).
    void Reset();

    Journal journal;
    Behaviour behaviour;
    std::atomic<int> liveTransportLayerPlugins{0};
    std::atomic<int> liveDevicePlugins{0};
    std::atomic<int> liveStreamGrabberPlugins{0};
    std::atomic<int> streamGrabberPluginsCreated{0};
    std::atomic<Kelvo::IKelvoDevice*> attachedDevice{nullptr};
    std::atomic<Kelvo::IStreamGrabber*> attachedStreamGrabber{nullptr};

    // The threads OnWorkerStarted ran on, in order.
    std::vector<std::thread::id> WorkerThreads() const;
    void NoteWorkerThread();

private:
    mutable std::mutex m_mutex;
    std::vector<std::thread::id> m_workerThreads;
};

} // namespace InterceptionTest
