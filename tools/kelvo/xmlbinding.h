#pragma once
// The global options --xml FILE and --xml-extension FILE: a camera description and extension
// documents bound, through the host's configuration registry, to the device a subcommand selects.
// The binding holds while that device is created; the device's record then names the files in
// XMLSource and XMLExtensionSource_n.

#include <string>
#include <vector>

#include <kelvo/configfileregistry.h>
#include <kelvo/info.h>

namespace CLI {
class App;
}

namespace KelvoCli {

struct XmlBindingOptions {
    std::string xml;                     // the camera description; empty: the device's own
    std::vector<std::string> extensions; // merged into it, in order
    bool Empty() const { return xml.empty() && extensions.empty(); }
};

// The options of this process, filled in by the command line.
XmlBindingOptions& GlobalXmlBinding();

// Adds --xml and --xml-extension to `app`; both name existing files.
void AddXmlBindingOptions(CLI::App& app, XmlBindingOptions& options);

// The registry's binding for `options`: a given description replaces the download.
Kelvo::CBinding MakeBinding(const XmlBindingOptions& options);

// Binds `options` to the device of `info` (its device class and serial number) for the scope's
// life; does nothing for empty options.
class CScopedXmlBinding {
public:
    CScopedXmlBinding(const Kelvo::CDeviceInfo& info, const XmlBindingOptions& options);
    ~CScopedXmlBinding();
    CScopedXmlBinding(const CScopedXmlBinding&) = delete;
    CScopedXmlBinding& operator=(const CScopedXmlBinding&) = delete;

private:
    Kelvo::CConfigFileRegistry::BindingId m_id = 0;
};

} // namespace KelvoCli
