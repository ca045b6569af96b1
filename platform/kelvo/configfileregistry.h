#pragma once
// The host's configuration-file registry: decides, per device, whether the camera description is
// downloaded from the device, read from a configured file, and which documents are merged into it.

#include <cstdint>
#include <functional>

#include <kelvo/info.h>

namespace Kelvo {

// What the registry says about one device. The default binding asks for the download only.
class CBinding {
public:
    CBinding() = default;

    bool GetDownload() const noexcept { return m_download; }
    void SetDownload(bool download) noexcept { m_download = download; }

    // The configured document's path; an empty path means none.
    bool HasXmlFile() const noexcept { return !m_xmlFile.empty(); }
    const gcstring& GetXmlFile() const noexcept { return m_xmlFile; }
    void SetXmlFile(const gcstring& path) { m_xmlFile = path; }

    // Paths of documents to merge, in order; an empty list means none.
    bool HasExtensionFiles() const noexcept { return !m_extensionFiles.empty(); }
    const gcstring_vector& GetExtensionFiles() const noexcept { return m_extensionFiles; }
    void SetExtensionFiles(const gcstring_vector& paths) { m_extensionFiles = paths; }
    void AddExtensionFile(const gcstring& path) { m_extensionFiles.push_back(path); }

private:
    bool m_download = true;
    gcstring m_xmlFile;
    gcstring_vector m_extensionFiles;
};

class CConfigFileRegistry {
public:
    using Matcher = std::function<bool(const CDeviceInfo&)>;
    using BindingId = uint64_t;

    // The process-wide registry, shared by the application and every plug-in.
    static CConfigFileRegistry& GetInstance();

    // The binding of the most recently registered rule that matches `info`; the default binding
    // when none does. Matchers run on a snapshot of the rules, outside the registry's lock.
    CBinding GetXmlFileBinding(const CDeviceInfo& info) const;

    // Rules, for tools and tests. Each returns an id for RemoveBinding (never 0).
    BindingId AddBinding(Matcher matcher, const CBinding& binding);
    // Matches records whose SerialNumber equals `serialNumber`.
    BindingId AddBindingForSerialNumber(const gcstring& serialNumber, const CBinding& binding);
    // Matches records whose DeviceClass equals `deviceClass`.
    BindingId AddBindingForDeviceClass(const gcstring& deviceClass, const CBinding& binding);
    // False when no rule has that id.
    bool RemoveBinding(BindingId id);
    void RemoveAllBindings();

    CConfigFileRegistry(const CConfigFileRegistry&) = delete;
    CConfigFileRegistry& operator=(const CConfigFileRegistry&) = delete;

private:
    // The rules live in the library, so that every module sees the same ones.
    CConfigFileRegistry() = default;
};

} // namespace Kelvo
