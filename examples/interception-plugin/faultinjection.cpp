// FaultInjection.so: an interception plug-in for testing an application's error paths against the
// emulated cameras, without changing the application or the emulation. Configured by environment
// variables, read when the plug-in is loaded:
//
//   FAULTINJECT_SERIALS       comma-separated serial numbers: only these cameras are enumerated
//                             and may be created (unset or empty: all of them)
//   FAULTINJECT_NAME_SUFFIX   appended to each camera's friendly name (default " [fault injection]";
//                             empty: names unchanged)
//   FAULTINJECT_STAMP         1: the first four bytes of every grabbed image hold its frame number
//                             (1, 2, ... per stream grabber, little-endian)
//   FAULTINJECT_FAIL_EVERY    N: every N-th grabbed image of a stream grabber is delivered as failed
//
// Build it with the project (examples/interception-plugin) or on its own against an installed SDK
// (docs/interception-plugins.md); put it in the plug-in folder and name it in the host setting:
//   KELVO_SETTING_TransportLayerPluginX64=FaultInjection.so

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <genapi/exceptions.h>
#include <kelvo/log.h>
#include <kelvoplugin/interceptionplugin.h>

namespace {

constexpr uint32_t kInjectedFailure = 0xE1FA0001u;

uint64_t LogCategory() {
    static const uint64_t category = Kelvo::LogGetCatID("Kelvo.FaultInjection");
    return category;
}

// What the variables ask for; read once, when the host creates the plug-in.
struct Config {
    std::set<std::string> serials; // empty: every camera
    std::string nameSuffix = " [fault injection]";
    bool stamp = false;
    uint64_t failEvery = 0; // 0: no failures

    static Config FromEnvironment() {
        Config config;
        if (const char* serials = std::getenv("FAULTINJECT_SERIALS")) {
            std::string list = serials;
            size_t start = 0;
            while (start <= list.size()) {
                const size_t end = std::min(list.find(',', start), list.size());
                if (end > start)
                    config.serials.insert(list.substr(start, end - start));
                start = end + 1;
            }
        }
        if (const char* suffix = std::getenv("FAULTINJECT_NAME_SUFFIX"))
            config.nameSuffix = suffix;
        if (const char* stamp = std::getenv("FAULTINJECT_STAMP"))
            config.stamp = std::strcmp(stamp, "1") == 0;
        if (const char* every = std::getenv("FAULTINJECT_FAIL_EVERY")) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(every, &end, 10);
            if (end != every && *end == '\0' && every[0] != '-')
                config.failEvery = value;
            else
                Kelvo::LogTrace(LogCategory(), Kelvo::kLogOddity, "FAULTINJECT_FAIL_EVERY '%s' is no count; ignored", every);
        }
        return config;
    }

    bool Shows(const Kelvo::CDeviceInfo& info) const {
        return serials.empty() || serials.count(info.GetSerialNumber().str()) != 0;
    }
    bool ChangesResults() const { return stamp || failEvery != 0; }
};

// One stream grabber: counts its grabbed images, stamps and fails them. OnResult runs on the
// adapter's worker thread, one grab after the other, so the count needs no lock.
class StreamGrabberPlugin final : public Kelvo::IStreamGrabberPlugin {
public:
    explicit StreamGrabberPlugin(const Config& config) : m_config(config) {}

    void AttachStreamGrabber(Kelvo::IStreamGrabber*) override {}

    void OnResult(const Kelvo::GrabResult& retrieved, Kelvo::GrabResult& delivered) override {
        if (retrieved.Status != Kelvo::Grabbed)
            return;
        const uint64_t frame = ++m_frames;
        if (m_config.stamp && delivered.Buffer != nullptr && delivered.PayloadSize >= sizeof(uint32_t)) {
            const uint32_t number = static_cast<uint32_t>(frame);
            uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                                static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
            std::memcpy(delivered.Buffer, bytes, sizeof bytes);
        }
        if (m_config.failEvery != 0 && frame % m_config.failEvery == 0) {
            delivered.Status = Kelvo::Failed;
            delivered.ErrorCode = kInjectedFailure;
            delivered.ErrorDescription = "Failure injected by the interception plug-in (frame " + std::to_string(frame) + ")";
        }
    }

    void OnPreparingGrab() override {}
    void OnGrabPrepared() override {}
    void OnFinishingGrab() override {}
    void OnGrabFinished() override {}
    void OnWorkerStarted() override {}

private:
    const Config& m_config;
    uint64_t m_frames = 0;
};

class DevicePlugin final : public Kelvo::IDevicePlugin {
public:
    DevicePlugin(const Config& config, std::string serial) : m_config(config), m_serial(std::move(serial)) {}

    void AttachDevice(Kelvo::IKelvoDevice*) override {}

    // Grabbers are followed only when results are to change: the others keep their direct path.
    Kelvo::IStreamGrabberPlugin* CreateStreamGrabberPlugin(uint32_t) override {
        return m_config.ChangesResults() ? new StreamGrabberPlugin(m_config) : nullptr;
    }
    void DestroyStreamGrabberPlugin(Kelvo::IStreamGrabberPlugin* plugin) override {
        delete static_cast<StreamGrabberPlugin*>(plugin);
    }

    void OnOpening(Kelvo::AccessModeSet&) override {}
    void OnOpened() override {
        Kelvo::LogTrace(LogCategory(), Kelvo::kLogDeviceOpen, "%s opened", m_serial.c_str());
    }
    void OnClosing() override {}
    void OnClosed() override {
        Kelvo::LogTrace(LogCategory(), Kelvo::kLogDeviceOpen, "%s closed", m_serial.c_str());
    }

private:
    const Config& m_config;
    std::string m_serial;
};

class TransportLayerPlugin final : public Kelvo::ITransportLayerPlugin {
public:
    Kelvo::IDevicePlugin* CreateDevicePlugin(const Kelvo::CDeviceInfo& info) override {
        return new DevicePlugin(m_config, info.GetSerialNumber().str());
    }
    void DestroyDevicePlugin(Kelvo::IDevicePlugin* plugin) override { delete static_cast<DevicePlugin*>(plugin); }

    // A hidden camera cannot be created either, not even from a record the application filled in.
    void OnDeviceCreation(Kelvo::CDeviceInfo& info, Kelvo::gcstring_vector&) override {
        if (!m_config.Shows(info))
            GC_THROW(AccessException, "FaultInjection", "Camera %s is hidden by the fault-injection plug-in",
                     info.GetSerialNumber().c_str());
    }

    void OnDevicesEnumerated(Kelvo::DeviceInfoList& devices) override {
        for (auto it = devices.begin(); it != devices.end();) {
            if (!m_config.Shows(*it)) {
                it = devices.erase(it);
                continue;
            }
            if (!m_config.nameSuffix.empty()) {
                it->SetFriendlyName(it->GetFriendlyName() + m_config.nameSuffix.c_str());
                // A changed record must still look as the transport layer made it, or it can be
                // neither tested nor created.
                it->ClearAccessFlags();
            }
            ++it;
        }
    }

private:
    const Config m_config = Config::FromEnvironment();
};

} // namespace

KELVO_INTERCEPTION_PLUGIN_EXPORT Kelvo::ITransportLayerPlugin* CreateTransportLayerPlugin() {
    return new TransportLayerPlugin();
}

KELVO_INTERCEPTION_PLUGIN_EXPORT void DestroyTransportLayerPlugin(Kelvo::ITransportLayerPlugin* plugin) {
    delete static_cast<TransportLayerPlugin*>(plugin);
}
