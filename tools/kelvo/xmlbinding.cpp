#include "xmlbinding.h"

#include <filesystem>

#include <CLI/CLI.hpp>

namespace KelvoCli {

namespace {

// The documents are read when the device is created, possibly from another directory than the
// one the user typed the name in.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

} // namespace

XmlBindingOptions& GlobalXmlBinding() {
    static XmlBindingOptions options;
    return options;
}

void AddXmlBindingOptions(CLI::App& app, XmlBindingOptions& options) {
    app.add_option("--xml", options.xml,
                   "Camera description (GenApi XML, or zipped when it ends in .zip) for the selected device, "
                   "in place of the one it provides")
        ->check(CLI::ExistingFile);
    app.add_option("--xml-extension", options.extensions,
                   "Document merged into the selected device's camera description; repeat for more, merged in order")
        ->check(CLI::ExistingFile)
        // One file per occurrence, so that a subcommand can follow.
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

Kelvo::CBinding MakeBinding(const XmlBindingOptions& options) {
    Kelvo::CBinding binding;
    if (!options.xml.empty()) {
        binding.SetDownload(false);
        binding.SetXmlFile(Absolute(options.xml).c_str());
    }
    for (const std::string& extension : options.extensions)
        binding.AddExtensionFile(Absolute(extension).c_str());
    return binding;
}

CScopedXmlBinding::CScopedXmlBinding(const Kelvo::CDeviceInfo& info, const XmlBindingOptions& options) {
    if (options.Empty())
        return;
    const Kelvo::gcstring deviceClass = info.GetDeviceClass();
    const Kelvo::gcstring serialNumber = info.GetSerialNumber();
    m_id = Kelvo::CConfigFileRegistry::GetInstance().AddBinding(
        [deviceClass, serialNumber](const Kelvo::CDeviceInfo& candidate) {
            return candidate.GetDeviceClass() == deviceClass && candidate.GetSerialNumber() == serialNumber;
        },
        MakeBinding(options));
}

CScopedXmlBinding::~CScopedXmlBinding() {
    if (m_id != 0)
        Kelvo::CConfigFileRegistry::GetInstance().RemoveBinding(m_id);
}

} // namespace KelvoCli
