// The pass-through interception plug-in of the interception benchmark: it follows every device
// and every stream grabber and changes nothing, so that what the benchmark measures is the
// adapters' own cost. The first camera (0815-0000) it leaves alone, as the baseline that grabs
// through the emulation's own path in the same process, at the same time.
#include <kelvoplugin/interceptionplugin.h>

namespace {

class StreamGrabberPlugin final : public Kelvo::IStreamGrabberPlugin {
public:
    void AttachStreamGrabber(Kelvo::IStreamGrabber*) override {}
    void OnResult(const Kelvo::GrabResult&, Kelvo::GrabResult&) override {}
    void OnPreparingGrab() override {}
    void OnGrabPrepared() override {}
    void OnFinishingGrab() override {}
    void OnGrabFinished() override {}
    void OnWorkerStarted() override {}
};

class DevicePlugin final : public Kelvo::IDevicePlugin {
public:
    void AttachDevice(Kelvo::IKelvoDevice*) override {}
    Kelvo::IStreamGrabberPlugin* CreateStreamGrabberPlugin(uint32_t) override { return new StreamGrabberPlugin(); }
    void DestroyStreamGrabberPlugin(Kelvo::IStreamGrabberPlugin* plugin) override {
        delete static_cast<StreamGrabberPlugin*>(plugin);
    }
    void OnOpening(Kelvo::AccessModeSet&) override {}
    void OnOpened() override {}
    void OnClosing() override {}
    void OnClosed() override {}
};

class TransportLayerPlugin final : public Kelvo::ITransportLayerPlugin {
public:
    Kelvo::IDevicePlugin* CreateDevicePlugin(const Kelvo::CDeviceInfo& info) override {
        return info.GetSerialNumber() == "0815-0000" ? nullptr : new DevicePlugin();
    }
    void DestroyDevicePlugin(Kelvo::IDevicePlugin* plugin) override { delete static_cast<DevicePlugin*>(plugin); }
    void OnDeviceCreation(Kelvo::CDeviceInfo&, Kelvo::gcstring_vector&) override {}
    void OnDevicesEnumerated(Kelvo::DeviceInfoList&) override {}
};

} // namespace

KELVO_INTERCEPTION_PLUGIN_EXPORT Kelvo::ITransportLayerPlugin* CreateTransportLayerPlugin() {
    return new TransportLayerPlugin();
}

KELVO_INTERCEPTION_PLUGIN_EXPORT void DestroyTransportLayerPlugin(Kelvo::ITransportLayerPlugin* plugin) {
    delete static_cast<TransportLayerPlugin*>(plugin);
}
