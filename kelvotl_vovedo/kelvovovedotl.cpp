#include "kelvovovedotl.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <genapi/environment.h>
#include <kelvo/log.h>
#include <kelvo/settings.h>
#include <os/environment.h>

#include "kelvovovedodevice.h"
#include "kelvovovedodevicesettings.h"

namespace VovEdo {
namespace {

constexpr const char* kSourceName = "kelvotl_vovedo/kelvovovedotl";
constexpr const char* kCameraDescription = "DravikCameraEmu";

// The transport-layer singleton; the host calls Create and Destroy from one thread at a time.
std::atomic<Kelvo::ITransportLayer*> g_transportLayer{nullptr};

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
    if (Kelvo::ITransportLayer* existing = VovEdo::g_transportLayer.load())
        return existing;
    VovEdo::g_transportLayer.store(new VovEdo::CKelvoVovEdoTl());
    Kelvo::gcstring pluginPath;
    if (Kelvo::CKelvoSettings::GetSetting("TransportLayerPluginX64", pluginPath)) {
        // Interception plug-ins are not loaded by this build; the plain transport layer serves.
        Kelvo::LogTrace(Kelvo::Internal::TransportLayerLogCategory(), Kelvo::kLogOddity,
                        "Interception plug-in '%s' not loaded: plug-in loading is not available.", pluginPath.c_str());
    }
    return VovEdo::g_transportLayer.load();
}

void Destroy(Kelvo::ITransportLayer* tl) {
    if (tl == nullptr)
        return;
    Kelvo::ITransportLayer* expected = tl;
    VovEdo::g_transportLayer.compare_exchange_strong(expected, nullptr);
    if (auto* emulation = dynamic_cast<VovEdo::CKelvoVovEdoTl*>(tl))
        delete emulation;
}
