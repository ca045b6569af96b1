#pragma once
// The emulation transport layer: the module's entry points, the transport-layer record, the
// emulated cameras' identities and discovery, and the XML provider serving the embedded camera
// description.

#include <cstdint>
#include <vector>

#include <kelvo/internal/transportlayerprivateimpl.h>
#include <kelvo/internal/xmlfileproviderprivateimpl.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/transportlayer.h>

#include "resourcestore.h"

// Appends this module's transport-layer record when KELVO_VOVEDO holds a count of at least 1
// (clearing the list first unless `append`); false, with the list untouched, otherwise.
VOVEDO_EXPORT bool GetTLInfoList(Kelvo::TlInfoList& list, bool append);
// The transport-layer singleton for a "DravikVovEdo" record, created on first use; null for any
// other device class. When the host setting TransportLayerPluginX64 names an interception plug-in
// that loads, the singleton is the plug-in adapter in front of the emulation. First calls on
// several threads all get the one singleton, complete.
VOVEDO_EXPORT Kelvo::ITransportLayer* Create(const Kelvo::CTlInfo& info);
// Deletes a transport layer of this module, the emulation or the plug-in adapter (which deletes
// the emulation it wraps); resets the singleton when given it. Any other object is left alone.
VOVEDO_EXPORT void Destroy(Kelvo::ITransportLayer* tl);

namespace VovEdo {

inline constexpr const char* kDeviceClass = "DravikVovEdo";
inline constexpr int kMaxEmulatedDevices = 256;

class CKelvoVovEdoTl;

// The interception plug-in that `name` names (relative names in the plug-in folder) put in front of
// `transportLayer`, which the returned adapter then owns; null when there is no plug-in. Exceptions
// of the plug-in's creation go on, `transportLayer` untouched.
Kelvo::ITransportLayer* LoadTransportLayerPlugin(CKelvoVovEdoTl* transportLayer, const Kelvo::gcstring& name);

// The module's transport-layer record, built once.
Kelvo::CTlInfo& GetTLInfo();

// The camera count from KELVO_VOVEDO, 0..256, read afresh at each call: 0 for anything but a
// clean decimal number of at least 1 (and for values of 256 bytes or more); larger counts give 256.
int GetEmulatedDeviceCount();

// The transport-layer record: answers IsUserProvided from its implementation object.
class CVovEdoTlInfo : public Kelvo::CInfoPrivateT<Kelvo::CTlInfo> {
public:
    CVovEdoTlInfo();
    bool IsUserProvided() const override;
};

// The record of one emulated camera, built from its serial number (and its settings file's
// user-defined name); produced by the transport layer and reporting no modification.
class CKelvoVovEdoTlDeviceInfoImpl : public Kelvo::CDravikVovEdoDeviceInfo {
public:
    explicit CKelvoVovEdoTlDeviceInfoImpl(const Kelvo::gcstring& serialNumber);
    ~CKelvoVovEdoTlDeviceInfoImpl() override;
};

class CKelvoVovEdoTl : public Kelvo::CTransportLayerBase<Kelvo::ITransportLayer>, public Kelvo::XmlFileProviderPrivateImpl {
public:
    CKelvoVovEdoTl();
    ~CKelvoVovEdoTl() override; // slot 13

    Kelvo::CTlInfo GetTlInfo() override; // slot 9

    // XML provider: the embedded "DravikCameraEmu" document; the device info is not consulted.
    bool HasXmlFile(const Kelvo::CDeviceInfo& deviceInfo) override; // provider slot 0
    // Throws RuntimeException when the resource is missing.
    bool ReadXmlFile(const Kelvo::CDeviceInfo& deviceInfo, std::vector<uint8_t>& bytes) override; // provider slot 2

protected:
    int InternalEnumerateDevices(Kelvo::DeviceInfoList& list) override; // slot 18
    Kelvo::IKelvoDevice* CreateDeviceObject(const Kelvo::CDeviceInfo& info) override; // slot 19
    Kelvo::CDeviceInfo InternalCreateDeviceInfo() override; // slot 20
    bool IsDeviceInfoMatch(const Kelvo::CDeviceInfo& device, const Kelvo::CDeviceInfo& filterEntry) override; // slot 21
    Kelvo::gcstring GetDeviceClass() override; // slot 22
    // Any serial of the form "0815-%04d" while at least one camera is configured; the mode is not
    // consulted.
    bool InternalIsDeviceAccessible(const Kelvo::CDeviceInfo& info, Kelvo::AccessModeSet mode, uint32_t* accessInfo) override; // slot 28
};

} // namespace VovEdo
