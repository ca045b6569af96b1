#include "kelvovovedotl.h"

#include <atomic>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <genapi/environment.h>
#include <kelvo/folders.h>
#include <kelvo/log.h>
#include <kelvo/settings.h>
#include <kelvopluginadapter/devicepluginadapter.h>
#include <kelvopluginadapter/streamgrabberpluginadapter.h>
#include <kelvopluginadapter/streamgrabberworkerthread.h>
#include <kelvopluginadapter/transportlayerpluginadapter.h>
#include <os/environment.h>

#include "kelvovovedodevice.h"
#include "kelvovovedodevicesettings.h"

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/kelvovovedotl";
constexpr const char* kCameraDescription = "DravikCameraEmu";

// The adapter that an interception plug-in puts in front of the emulation: its devices and their
// stream grabbers are wrapped by the device and stream-grabber adapters.
using CVovEdoPluginAdapter = Kelvo::CTransportLayerPluginAdapterFactoryExtension<
    Kelvo::CTransportLayerPluginAdapter<
        Kelvo::ITransportLayer,
        Kelvo::CDevicePluginAdapter<Kelvo::IKelvoDevice, Kelvo::CStreamGrabberPluginAdapter<
                                                             Kelvo::IStreamGrabber, Kelvo::CStreamGrabberWorkerThread>>>,
    CKelvoVovEdoTl>;

// The transport-layer singleton: null, the marker while the first Create builds it, then the
// transport layer handed out (the emulation, or the adapter in front of it).
std::atomic<Kelvo::ITransportLayer*> g_transportLayer{nullptr};
const char g_creatingMarker = 0;
// Never dereferenced: it only has to differ from every transport layer.
Kelvo::ITransportLayer* CreatingMarker() {
    return reinterpret_cast<Kelvo::ITransportLayer*>(const_cast<char*>(&g_creatingMarker));
}
// True on the thread that builds the singleton, which must never wait for itself.
thread_local bool t_creatingSingleton = false;

// True when the text has a character other than blank and tab.
bool HasVisibleCharacter(const Kelvo::gcstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ' && text[i] != '\t')
            return true;
    }
    return false;
}

} // namespace

CVovEdoTlInfo::CVovEdoTlInfo() {
    SetDeviceClass(kDeviceClass);
    SetFullName(Kelvo::gcstring("VovEdo") + "/" + kDeviceClass + " 5.1.0.12681");
    SetVendorName("Virazu Zarlation");
    SetFriendlyName("Virazu Zarlation");
}

bool CVovEdoTlInfo::IsUserProvided() const {
    return GetImpl().IsUserProvided();
}

Kelvo::CTlInfo& GetTLInfo() {
    static CVovEdoTlInfo info;
    return info;
}

int GetEmulatedDeviceCount() {
    const std::optional<std::string> value = KelvoOs::GetEnvironmentVariableBounded("KELVO_VOVEDO");
    if (!value || value->empty())
        return 0;
    const char* text = value->c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // Anything left over (a trailing blank too) or no digits at all makes the value unusable.
    if (end == text || *end != '\0' || number < 0)
        return 0;
    return number > kMaxEmulatedDevices ? kMaxEmulatedDevices : static_cast<int>(number);
}

CKelvoVovEdoTlDeviceInfoImpl::CKelvoVovEdoTlDeviceInfoImpl(const Kelvo::gcstring& serialNumber) {
    // Records made here count as produced by the transport layer, not by a user.
    ClearUserProvidedFlag();
    const Kelvo::gcstring userDefinedName = ReadDeviceUserIdFromSettingsFile(serialNumber);
    const Kelvo::gcstring vendorName = "Dravik";
    const Kelvo::gcstring modelName = "Emulation";
    const Kelvo::gcstring suffix = " (" + serialNumber + ")";
    const Kelvo::gcstring friendlyName =
        HasVisibleCharacter(userDefinedName) ? userDefinedName + suffix : vendorName + " " + modelName + suffix;

    SetDeviceClass(kDeviceClass);
    static const Kelvo::gcstring deviceFactory = GetTLInfo().GetFullName();
    SetDeviceFactory(deviceFactory);
    SetFullName(modelName + suffix);
    SetVendorName(vendorName);
    SetModelName(modelName);
    SetUserDefinedName(userDefinedName);
    SetSerialNumber(serialNumber);
    SetFriendlyName(friendlyName);
    // Enumerated records report no modification; a later change makes them unusable for access
    // tests and creation.
    ClearAccessFlags();
}

CKelvoVovEdoTlDeviceInfoImpl::~CKelvoVovEdoTlDeviceInfoImpl() = default;

CKelvoVovEdoTl::CKelvoVovEdoTl() = default;

CKelvoVovEdoTl::~CKelvoVovEdoTl() = default;

Kelvo::CTlInfo CKelvoVovEdoTl::GetTlInfo() {
    return Kelvo::CTlInfo(GetTLInfo());
}

int CKelvoVovEdoTl::InternalEnumerateDevices(Kelvo::DeviceInfoList& list) {
    const int count = GetEmulatedDeviceCount();
    if (count < 1)
        return count;
    list.reserve(list.size() + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof(serial), "0815-%04d", i);
        list.push_back(CKelvoVovEdoTlDeviceInfoImpl(serial));
    }
    return count;
}

Kelvo::IKelvoDevice* CKelvoVovEdoTl::CreateDeviceObject(const Kelvo::CDeviceInfo& info) {
    return new CKelvoVovEdoDevice(info);
}

Kelvo::CDeviceInfo CKelvoVovEdoTl::InternalCreateDeviceInfo() {
    return Kelvo::CDeviceInfo(Kelvo::CDravikVovEdoDeviceInfo());
}

bool CKelvoVovEdoTl::IsDeviceInfoMatch(const Kelvo::CDeviceInfo& device, const Kelvo::CDeviceInfo& filterEntry) {
    // A request carrying the pass-through properties (the XML override marker among them) must
    // still find its device.
    if (Kelvo::Internal::HasPassThroughProperty(filterEntry))
        return device.IsSubset(Kelvo::Internal::WithoutPassThroughProperties(filterEntry));
    return device.IsSubset(filterEntry);
}

Kelvo::gcstring CKelvoVovEdoTl::GetDeviceClass() {
    return kDeviceClass;
}

bool CKelvoVovEdoTl::InternalIsDeviceAccessible(const Kelvo::CDeviceInfo& info, Kelvo::AccessModeSet mode,
                                                uint32_t* accessInfo) {
    (void)mode;
    if (accessInfo != nullptr)
        *accessInfo = 0;
    bool accessible = false;
    if (GetEmulatedDeviceCount() >= 1) {
        const Kelvo::gcstring serial = info.GetSerialNumber();
        int number = 0;
        accessible = serial.size() >= 6 && std::sscanf(serial.c_str(), "0815-%04d", &number) == 1;
    }
    if (accessInfo != nullptr)
        *accessInfo = accessible ? 1 : 0;
    return accessible;
}

bool CKelvoVovEdoTl::HasXmlFile(const Kelvo::CDeviceInfo& deviceInfo) {
    (void)deviceInfo;
    size_t size = 0;
    const char* data = LoadResourceFromModule(kCameraDescription, &size);
    if (data == nullptr)
        return false;
    FreeResource(data);
    return true;
}

bool CKelvoVovEdoTl::ReadXmlFile(const Kelvo::CDeviceInfo& deviceInfo, std::vector<uint8_t>& bytes) {
    (void)deviceInfo;
    size_t size = 0;
    const char* data = LoadResourceFromModule(kCameraDescription, &size);
    if (data == nullptr)
        GC_THROW(RuntimeException, kSourceName, "Could not load XML from resource.");
    bytes.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
    return FreeResource(data);
}

Kelvo::ITransportLayer* LoadTransportLayerPlugin(CKelvoVovEdoTl* transportLayer, const Kelvo::gcstring& name) {
    return CVovEdoPluginAdapter::Load(transportLayer, name, Kelvo::getKelvoFolderPath(Kelvo::KelvoFolder_Plugins));
}

Kelvo::ITransportLayer* CreateTransportLayerSingleton() {
    for (;;) {
        Kelvo::ITransportLayer* current = g_transportLayer.load(std::memory_order_acquire);
        if (current == CreatingMarker()) {
            if (t_creatingSingleton) {
                Kelvo::LogTrace(Kelvo::Internal::TransportLayerLogCategory(), Kelvo::kLogFailure,
                                "Create called while the transport layer is being created on the same thread");
                return nullptr;
            }
            g_transportLayer.wait(current, std::memory_order_acquire);
            continue;
        }
        if (current != nullptr)
            return current;
        if (g_transportLayer.compare_exchange_strong(current, CreatingMarker(), std::memory_order_acq_rel))
            break;
    }
    // First calls on other threads wait until the singleton is complete: none may be handed the
    // emulation while an interception plug-in is still being put in front of it. Whatever happens,
    // the outcome is published (null when the emulation could not be built) and they are woken.
    struct Publication {
        Kelvo::ITransportLayer* singleton = nullptr;
        Publication() { t_creatingSingleton = true; }
        ~Publication() {
            t_creatingSingleton = false;
            g_transportLayer.store(singleton, std::memory_order_release);
            g_transportLayer.notify_all();
        }
    } publication;
    auto* emulation = new CKelvoVovEdoTl();
    publication.singleton = emulation;
    Kelvo::gcstring pluginName;
    if (Kelvo::CKelvoSettings::GetSetting("TransportLayerPluginX64", pluginName)) {
        // Without a plug-in, or when loading it throws, the emulation stays the singleton.
        if (Kelvo::ITransportLayer* adapter = LoadTransportLayerPlugin(emulation, pluginName))
            publication.singleton = adapter;
    }
    return publication.singleton;
}

} // namespace VovEdo

bool GetTLInfoList(Kelvo::TlInfoList& list, bool append) {
    if (!GenICam::DoesEnvironmentVariableExist("KELVO_VOVEDO"))
        return false;
    if (VovEdo::GetEmulatedDeviceCount() < 1)
        return false;
    if (!append)
        list.clear();
    list.push_back(VovEdo::GetTLInfo());
    return true;
}

Kelvo::ITransportLayer* Create(const Kelvo::CTlInfo& info) {
    if (info.GetDeviceClass() != VovEdo::kDeviceClass)
        return nullptr;
    return VovEdo::CreateTransportLayerSingleton();
}

void Destroy(Kelvo::ITransportLayer* tl) {
    if (tl == nullptr)
        return;
    Kelvo::ITransportLayer* expected = tl;
    VovEdo::g_transportLayer.compare_exchange_strong(expected, nullptr);
    // The adapter owns the emulation it wraps and destroys it itself.
    if (auto* emulation = dynamic_cast<VovEdo::CKelvoVovEdoTl*>(tl))
        delete emulation;
    else if (auto* adapter = dynamic_cast<VovEdo::CVovEdoPluginAdapter*>(tl))
        delete adapter;
}
