#include <kelvo/info.h>

#include <cstdio>

namespace Kelvo {

void CPropertyBag::GetPropertyNames(gcstring_vector& names) const {
    for (const auto& property : m_properties)
        names.push_back(property.first);
}

bool CPropertyBag::GetPropertyAvailable(const gcstring& name) const {
    return m_properties.find(name) != m_properties.end();
}

bool CPropertyBag::GetPropertyValue(const gcstring& name, gcstring& value) const {
    const auto it = m_properties.find(name);
    if (it == m_properties.end())
        return false;
    value = it->second;
    return true;
}

bool CPropertyBag::SetPropertyValue(const gcstring& name, const gcstring& value) {
    if (name.empty())
        return false;
    m_properties[name] = value;
    m_modified = true;
    return true;
}

bool CPropertyBag::IsSubset(const CPropertyBag& subset) const {
    for (const auto& property : subset.m_properties) {
        const auto it = m_properties.find(property.first);
        if (it == m_properties.end() || it->second != property.second)
            return false;
    }
    return true;
}

const gcstring* CPropertyBag::FindValue(const gcstring& name) const {
    const auto it = m_properties.find(name);
    return it == m_properties.end() ? nullptr : &it->second;
}

int CPropertyBag::Compare(const CPropertyBag& other) const {
    if (m_properties < other.m_properties)
        return -1;
    return other.m_properties < m_properties ? 1 : 0;
}

CInfoBase::~CInfoBase() = default;

void CInfoBase::GetPropertyNames(gcstring_vector& names) const { m_impl.GetPropertyNames(names); }

bool CInfoBase::GetPropertyAvailable(const gcstring& name) const { return m_impl.GetPropertyAvailable(name); }

bool CInfoBase::GetPropertyValue(const gcstring& name, gcstring& value) const {
    return m_impl.GetPropertyValue(name, value);
}

bool CInfoBase::SetPropertyValue(const gcstring& name, const gcstring& value) {
    return m_impl.SetPropertyValue(name, value);
}

bool CInfoBase::IsSubset(const IProperties& subset) const {
    if (const auto* record = dynamic_cast<const CInfoBase*>(&subset))
        return m_impl.IsSubset(record->m_impl);
    gcstring_vector names;
    subset.GetPropertyNames(names);
    for (const gcstring& name : names) {
        gcstring wanted;
        gcstring have;
        if (!subset.GetPropertyValue(name, wanted) || !m_impl.GetPropertyValue(name, have) || have != wanted)
            return false;
    }
    return true;
}

bool CInfoBase::IsUserProvided() const { return m_impl.IsUserProvided(); }

gcstring CInfoBase::GetValueOrEmpty(const char* name) const {
    gcstring value;
    m_impl.GetPropertyValue(name, value);
    return value;
}

namespace {

gcstring ExtensionSourceName(int n) {
    char name[40];
    std::snprintf(name, sizeof name, Key::XMLExtensionSourceFormat, n);
    return gcstring(name);
}

} // namespace

gcstring CDeviceInfo::GetXMLExtensionSource(int n) const { return GetValueOrEmpty(ExtensionSourceName(n).c_str()); }

void CDeviceInfo::SetXMLExtensionSource(int n, const gcstring& value) { SetPropertyValue(ExtensionSourceName(n), value); }

bool CDeviceInfo::operator<(const CDeviceInfo& other) const {
    // Enumeration sorts hundreds of records, so the keys are compared in place, never copied.
    static const gcstring keys[] = {Key::DeviceClass, Key::SerialNumber, Key::FullName};
    static const gcstring empty;
    for (const gcstring& key : keys) {
        const gcstring* mine = GetImpl().FindValue(key);
        const gcstring* theirs = other.GetImpl().FindValue(key);
        const int order = (mine ? *mine : empty).compare(theirs ? *theirs : empty);
        if (order != 0)
            return order < 0;
    }
    // Records equal in the three keys still get a definite order, so sorting is reproducible.
    return GetImpl().Compare(other.GetImpl()) < 0;
}

CDravikVovEdoDeviceInfo::CDravikVovEdoDeviceInfo() {
    SetDeviceClass(DravikVovEdoDeviceClass);
    // The class's own default is not a change made by anyone.
    ClearAccessFlags();
}

CDravikVovEdoDeviceInfo::~CDravikVovEdoDeviceInfo() = default;

} // namespace Kelvo
