#include "probe.h"

#include <algorithm>
#include <stdexcept>

#include <genapi/exceptions.h>

#include "probehost.h"

namespace InterceptionTest {

void Journal::Add(std::string entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

std::vector<std::string> Journal::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

size_t Journal::Count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count(m_entries.begin(), m_entries.end(), entry));
}

std::vector<std::string> Journal::Only(const std::vector<std::string>& names) const {
    std::vector<std::string> result;
    for (const std::string& entry : Entries()) {
        if (std::find(names.begin(), names.end(), entry) != names.end())
            result.push_back(entry);
    }
    return result;
}

void Journal::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

Probe& Probe::Get() {
    // Never destroyed: the library's unload notice may come during the program's exit.
    static Probe* probe = new Probe();
    return *probe;
}

void Probe::Reset() {
    journal.Clear();
    behaviour = Behaviour();
    streamGrabberPluginsCreated = 0;
    attachedDevice = nullptr;
    attachedStreamGrabber = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workerThreads.clear();
}

std::vector<std::thread::id> Probe::WorkerThreads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workerThreads;
}

void Probe::NoteWorkerThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workerThreads.push_back(std::this_thread::get_id());
}

namespace {

Probe& P() {
    return Probe::Get();
}

class StreamGrabberPlugin final : public Kelvo::IStreamGrabberPlugin {
public:
    void AttachStreamGrabber(Kelvo::IStreamGrabber* grabber) override {
        P().journal.Add("AttachStreamGrabber");
        P().attachedStreamGrabber = grabber;
    }
    void OnResult(const Kelvo::GrabResult& retrieved, Kelvo::GrabResult& delivered) override {
        if (P().behaviour.journalResults)
            P().journal.Add("OnResult");
        if (P().behaviour.onResult)
            P().behaviour.onResult(retrieved, delivered);
    }
    void OnPreparingGrab() override { P().journal.Add("OnPreparingGrab"); }
    void OnGrabPrepared() override {
        P().journal.Add("OnGrabPrepared");
        if (P().behaviour.onGrabPrepared)
            P().behaviour.onGrabPrepared();
    }
    void OnFinishingGrab() override { P().journal.Add("OnFinishingGrab"); }
    void OnGrabFinished() override { P().journal.Add("OnGrabFinished"); }
    void OnWorkerStarted() override {
        P().journal.Add("OnWorkerStarted");
        P().NoteWorkerThread();
    }
};

class DevicePlugin final : public Kelvo::IDevicePlugin {
public:
    void AttachDevice(Kelvo::IKelvoDevice* device) override {
        P().journal.Add("AttachDevice");
        P().attachedDevice = device;
    }
    Kelvo::IStreamGrabberPlugin* CreateStreamGrabberPlugin(uint32_t index) override {
        P().journal.Add("CreateStreamGrabberPlugin " + std::to_string(index));
        if (P().behaviour.onCreateStreamGrabberPlugin)
            P().behaviour.onCreateStreamGrabberPlugin(index);
        if (P().behaviour.wrapStreamGrabber && !P().behaviour.wrapStreamGrabber(index))
            return nullptr;
        ++P().liveStreamGrabberPlugins;
        ++P().streamGrabberPluginsCreated;
        return new StreamGrabberPlugin();
    }
    void DestroyStreamGrabberPlugin(Kelvo::IStreamGrabberPlugin* plugin) override {
        P().journal.Add("DestroyStreamGrabberPlugin");
        --P().liveStreamGrabberPlugins;
        delete static_cast<StreamGrabberPlugin*>(plugin);
    }
    void OnOpening(Kelvo::AccessModeSet& mode) override {
        P().journal.Add("OnOpening " + std::to_string(mode.to_ulong()));
        if (P().behaviour.onOpening)
            P().behaviour.onOpening(mode);
    }
    void OnOpened() override { P().journal.Add("OnOpened"); }
    void OnClosing() override { P().journal.Add("OnClosing"); }
    void OnClosed() override { P().journal.Add("OnClosed"); }
};

class TransportLayerPlugin final : public Kelvo::ITransportLayerPlugin {
public:
    Kelvo::IDevicePlugin* CreateDevicePlugin(const Kelvo::CDeviceInfo& info) override {
        P().journal.Add("CreateDevicePlugin " + info.GetSerialNumber().str());
        if (P().behaviour.wrapDevice && !P().behaviour.wrapDevice(info))
            return nullptr;
        ++P().liveDevicePlugins;
        return new DevicePlugin();
    }
    void DestroyDevicePlugin(Kelvo::IDevicePlugin* plugin) override {
        P().journal.Add("DestroyDevicePlugin");
        --P().liveDevicePlugins;
        delete static_cast<DevicePlugin*>(plugin);
    }
    void OnDeviceCreation(Kelvo::CDeviceInfo& info, Kelvo::gcstring_vector& injectedXml) override {
        P().journal.Add("OnDeviceCreation " + info.GetSerialNumber().str());
        if (P().behaviour.onDeviceCreation)
            P().behaviour.onDeviceCreation(info, injectedXml);
    }
    void OnDevicesEnumerated(Kelvo::DeviceInfoList& devices) override {
        P().journal.Add("OnDevicesEnumerated " + std::to_string(devices.size()));
        if (P().behaviour.onDevicesEnumerated)
            P().behaviour.onDevicesEnumerated(devices);
    }
};

class ProbeHost final : public IProbeHost {
public:
    Kelvo::ITransportLayerPlugin* CreatePlugin() override {
        P().journal.Add("CreateTransportLayerPlugin");
        if (P().behaviour.createThrows)
            GC_THROW(RuntimeException, "probe", "the plug-in refuses to start");
        if (P().behaviour.createNoPlugin)
            return nullptr;
        ++P().liveTransportLayerPlugins;
        return new TransportLayerPlugin();
    }
    void DestroyPlugin(Kelvo::ITransportLayerPlugin* plugin) override {
        P().journal.Add("DestroyTransportLayerPlugin");
        --P().liveTransportLayerPlugins;
        delete static_cast<TransportLayerPlugin*>(plugin);
    }
    void LibraryUnloaded() override { P().journal.Add("LibraryUnloaded"); }
};

} // namespace

} // namespace InterceptionTest

extern "C" __attribute__((visibility("default"))) InterceptionTest::IProbeHost* VovEdoProbeHost() {
    static InterceptionTest::ProbeHost* host = new InterceptionTest::ProbeHost();
    return host;
}
