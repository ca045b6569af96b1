#pragma once
// Host information records: string property bags keyed by property name, used for transport-layer
// records (CTlInfo) and device records (CDeviceInfo). A record remembers whether a user filled it in
// (the user-provided flag) and whether a property was set since its access flags were last cleared.

#include <map>

#include <genapi/gcstring.h>

namespace Kelvo {

using GenICam::gcstring;
using GenICam::gcstring_vector;

// Property names, kept in one place so that records, filters and tools agree on the spelling.
namespace Key {
inline constexpr const char* DeviceClass = "DeviceClass";
inline constexpr const char* FullName = "FullName";
inline constexpr const char* FriendlyName = "FriendlyName";
inline constexpr const char* VendorName = "VendorName";
inline constexpr const char* ModelName = "ModelName";
inline constexpr const char* Version = "Version";
inline constexpr const char* TLType = "TLType";
inline constexpr const char* FileName = "FileName";
inline constexpr const char* SerialNumber = "SerialNumber";
inline constexpr const char* UserDefinedName = "UserDefinedName";
inline constexpr const char* DeviceFactory = "DeviceFactory";
inline constexpr const char* DeviceVersion = "DeviceVersion";
inline constexpr const char* XMLSource = "XMLSource";
// Formatted with the 1-based index of a merged document: "XMLExtensionSource_1", ...
inline constexpr const char* XMLExtensionSourceFormat = "XMLExtensionSource_%d";
} // namespace Key

// The device class of the emulated cameras.
inline constexpr const char* DravikVovEdoDeviceClass = "DravikVovEdo";

// A string property bag. Every record implements it; slot order is fixed by the host.
class IProperties {
public:
    // Appends the names of all set properties, in ascending order.
    virtual void GetPropertyNames(gcstring_vector& names) const = 0; // slot 0
    // True when the property is set (an empty value counts as set).
    virtual bool GetPropertyAvailable(const gcstring& name) const = 0; // slot 1
    // True and the value when the property is set; false and `value` untouched otherwise.
    virtual bool GetPropertyValue(const gcstring& name, gcstring& value) const = 0; // slot 2
    // Sets or replaces a property; false (nothing stored) for an empty name.
    virtual bool SetPropertyValue(const gcstring& name, const gcstring& value) = 0; // slot 3
    // Matching test: true when every property set on `subset` is also set here with an equal value,
    // so a record "contains" a sparsely filled filter entry: device.IsSubset(filterEntry). An empty
    // `subset` is contained in every record.
    virtual bool IsSubset(const IProperties& subset) const = 0; // slot 4
    // True when a user filled the record in, false for records a transport layer produced.
    virtual bool IsUserProvided() const = 0; // slot 5
    virtual ~IProperties() = default; // slot 6
};

// The storage behind a record, with its access flags: IsModified() is true once any property was
// set after the last ClearAccessFlags() (setting an equal value counts too).
class CPropertyBag {
public:
    void GetPropertyNames(gcstring_vector& names) const;
    bool GetPropertyAvailable(const gcstring& name) const;
    bool GetPropertyValue(const gcstring& name, gcstring& value) const;
    bool SetPropertyValue(const gcstring& name, const gcstring& value);
    bool IsSubset(const CPropertyBag& subset) const;
    // The stored value without a copy, or null when the property is not set.
    const gcstring* FindValue(const gcstring& name) const;
    size_t GetPropertyCount() const noexcept { return m_properties.size(); }

    void ClearAccessFlags() noexcept { m_modified = false; }
    bool IsModified() const noexcept { return m_modified; }

    // Orders bags by their properties (names, then values); used to break ties between records.
    int Compare(const CPropertyBag& other) const;

private:
    std::map<gcstring, gcstring> m_properties;
    bool m_modified = false;
};

// A record's implementation object: its properties plus the user-provided flag, which is true
// from construction until ClearUserProvidedFlag(). Copies keep both flags.
class CInfoImpl : public CPropertyBag {
public:
    bool IsUserProvided() const noexcept { return m_userProvided; }
    void ClearUserProvidedFlag() noexcept { m_userProvided = false; }

private:
    bool m_userProvided = true;
};

// Declares GetX, SetX and IsXAvailable for the property Key::X.
#define KELVO_INFO_PROPERTY(X)                                                                       \
    gcstring Get##X() const { return GetValueOrEmpty(Key::X); }                                      \
    void Set##X(const gcstring& value) { SetPropertyValue(Key::X, value); }                          \
    bool Is##X##Available() const { return GetPropertyAvailable(Key::X); }

// The common base of all records. Copies are independent: each has its own properties and flags.
class CInfoBase : public IProperties {
public:
    CInfoBase() = default;
    CInfoBase(const CInfoBase&) = default;
    CInfoBase& operator=(const CInfoBase&) = default;
    // Moves keep sorting and list growth free of property-map copies.
    CInfoBase(CInfoBase&&) = default;
    CInfoBase& operator=(CInfoBase&&) = default;
    ~CInfoBase() override;

    void GetPropertyNames(gcstring_vector& names) const override;
    bool GetPropertyAvailable(const gcstring& name) const override;
    bool GetPropertyValue(const gcstring& name, gcstring& value) const override;
    bool SetPropertyValue(const gcstring& name, const gcstring& value) override;
    // A record that is not a CInfoBase is compared through its IProperties slots.
    bool IsSubset(const IProperties& subset) const override;
    // Answers from the implementation object's flag.
    bool IsUserProvided() const override;

    // Marks the record as produced by a transport layer (IsUserProvided() false from now on).
    void ClearUserProvidedFlag() noexcept { m_impl.ClearUserProvidedFlag(); }
    // Forgets earlier sets: IsModified() is false until the next SetPropertyValue.
    void ClearAccessFlags() noexcept { m_impl.ClearAccessFlags(); }
    bool IsModified() const noexcept { return m_impl.IsModified(); }

    CInfoImpl& GetImpl() noexcept { return m_impl; }
    const CInfoImpl& GetImpl() const noexcept { return m_impl; }

    KELVO_INFO_PROPERTY(DeviceClass)
    KELVO_INFO_PROPERTY(FullName)
    KELVO_INFO_PROPERTY(FriendlyName)
    KELVO_INFO_PROPERTY(VendorName)
    KELVO_INFO_PROPERTY(ModelName)

protected:
    // The value, or an empty text when the property is not set.
    gcstring GetValueOrEmpty(const char* name) const;

private:
    CInfoImpl m_impl;
};

// A transport layer's description record.
class CTlInfo : public CInfoBase {
public:
    KELVO_INFO_PROPERTY(Version)
    KELVO_INFO_PROPERTY(TLType)
    KELVO_INFO_PROPERTY(FileName)
};

// A device record.
class CDeviceInfo : public CInfoBase {
public:
    KELVO_INFO_PROPERTY(SerialNumber)
    KELVO_INFO_PROPERTY(UserDefinedName)
    KELVO_INFO_PROPERTY(DeviceFactory)
    KELVO_INFO_PROPERTY(DeviceVersion)
    KELVO_INFO_PROPERTY(XMLSource)

    // The n-th merged document's source (n from 1), empty when not set.
    gcstring GetXMLExtensionSource(int n) const;
    void SetXMLExtensionSource(int n, const gcstring& value);

    // A total order: device class, then serial number, then full name, then the remaining
    // properties; unset properties sort as empty texts.
    bool operator<(const CDeviceInfo& other) const;
};

#undef KELVO_INFO_PROPERTY

// A device record of the emulation's device class: constructed with DeviceClass set to
// DravikVovEdoDeviceClass, reporting no modification and still user-provided.
class CDravikVovEdoDeviceInfo : public CDeviceInfo {
public:
    CDravikVovEdoDeviceInfo();
    CDravikVovEdoDeviceInfo(const CDravikVovEdoDeviceInfo&) = default;
    CDravikVovEdoDeviceInfo& operator=(const CDravikVovEdoDeviceInfo&) = default;
    CDravikVovEdoDeviceInfo(CDravikVovEdoDeviceInfo&&) = default;
    CDravikVovEdoDeviceInfo& operator=(CDravikVovEdoDeviceInfo&&) = default;
    // Takes over every property and flag of a plain device record.
    explicit CDravikVovEdoDeviceInfo(const CDeviceInfo& info) : CDeviceInfo(info) {}
    ~CDravikVovEdoDeviceInfo() override;
};

// The private view of a host record: a record class whose own code reaches the implementation object
// (GetImpl) to answer slots such as IsUserProvided itself.
template <class TInfo>
class CInfoPrivateT : public TInfo {
public:
    CInfoPrivateT() = default;
    explicit CInfoPrivateT(const TInfo& info) : TInfo(info) {}
};

} // namespace Kelvo
